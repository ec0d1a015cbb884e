/*
 * Runs functions described by a FunctionDef: sync calls go straight through, and async calls
 * convert their arguments before posting the body.
 */
#include "modules/framework/function_def.h"

#include <exception>

#include "modules/framework/argument_error.h"

namespace nm {

Value invokeSync(const FunctionDef& function, const Array& args) { return function.call(args); }

void invokeAsync(const FunctionDef& function, const Array& args, Promise promise,
                 platform::Executor& runOn, std::shared_ptr<const void> keepAlive) {
  std::function<void()> body;
  try {
    // Converting here, on the calling thread, means a refused argument rejects the promise before
    // anything is posted.
    body = function.prepare(args, promise);
  } catch (const ArgumentError& refusal) {
    promise.reject("E_ARGUMENT", refusal.what());
    return;
  }
  runOn.post([body = std::move(body), promise, keepAlive = std::move(keepAlive)] {
    try {
      body();
    } catch (const std::exception& e) {
      // Only the module's own failures reach this point, because refusals were handled above.
      promise.reject("E_EXCEPTION", e.what());
    }
  });
}

}  // namespace nm
