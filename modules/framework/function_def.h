#pragma once
// One native function as a host sees it: a name, a kind, how many JavaScript
// arguments it declares, and type-erased entry points that take Values.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "modules/framework/argument_shape.h"
#include "modules/framework/promise.h"
#include "modules/framework/value.h"
#include "platform/executor.h"

namespace nm {

enum class Kind { Sync, Async };

struct FunctionDef {
  std::string name;
  Kind kind = Kind::Sync;
  size_t arity = 0;
  // Sync: converts and runs on the JavaScript thread; throws ArgumentError on refusal.
  std::function<Value(const Array&)> call;
  // Async: converts on the JavaScript thread (throws ArgumentError) and returns
  // the body, which runs elsewhere and settles the promise.
  std::function<std::function<void()>(const Array&, Promise)> prepare;
  // One per declared argument, for hosts that check kinds before converting.
  std::vector<ArgumentShape> shapes;
};

// Runs a sync function; an ArgumentError propagates to the caller.
Value invokeSync(const FunctionDef& function, const Array& args);

// Converts the arguments here and posts the body to `runOn`. A refusal rejects
// the promise with "E_ARGUMENT" and the module is never called; an exception
// escaping the body rejects it with "E_EXCEPTION". `keepAlive` is held until
// the body has run (hosts pass the module, so that its functions outlive it).
void invokeAsync(const FunctionDef& function, const Array& args, Promise promise,
                 platform::Executor& runOn, std::shared_ptr<const void> keepAlive = nullptr);

}  // namespace nm
