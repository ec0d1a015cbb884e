#pragma once
// The native side of a JavaScript promise. Copies share one state; the first
// resolve or reject from any thread wins and later ones are ignored. When the
// last copy goes away unsettled the promise is rejected with "E_NOT_SETTLED",
// so a JavaScript caller never waits forever. The host's delivery function
// decides where the settlement lands (the JavaScript thread) and turns it into
// a no-op once the runtime is gone.

#include <functional>
#include <memory>
#include <string>

#include "modules/framework/value.h"

namespace nm {

// The code of a rejection that carries only its message.
inline constexpr const char* unspecifiedErrorCode = "E_UNSPECIFIED";

struct Settlement {
  bool fulfilled = false;
  Value value;           // when fulfilled
  std::string code;      // when rejected
  std::string message;   // when rejected
};

class Promise {
 public:
  // Called once, on the thread that settles (or drops) the promise.
  using Deliver = std::function<void(Settlement)>;

  explicit Promise(Deliver deliver);

  void resolve(Value value = nullptr) const;
  void reject(std::string code, std::string message) const;
  bool settled() const;

 private:
  class State;
  std::shared_ptr<State> state_;
};

}  // namespace nm
