/*
 * Keeps a promise's settlement in one shared State, so every copy reaches the same delivery
 * function. An atomic flag lets only the first settlement through. The State's destructor runs
 * when the last copy goes, and its E_NOT_SETTLED rejection is dropped by the flag if the promise
 * already settled.
 */
#include "modules/framework/promise.h"

#include <atomic>

namespace nm {

class Promise::State {
 public:
  explicit State(Deliver deliver) : deliver_(std::move(deliver)) {}
  ~State() { settle({false, {}, "E_NOT_SETTLED", "the native function did not settle its promise"}); }

  void settle(Settlement settlement) {
    // exchange returns the previous flag, so a second resolve or reject returns here without
    // delivering.
    if (settled_.exchange(true)) return;
    // Only the winning thread reaches here, so taking deliver_ races with no one.
    Deliver deliver = std::move(deliver_);
    if (deliver) deliver(std::move(settlement));
  }
  bool settled() const { return settled_.load(); }

 private:
  std::atomic<bool> settled_{false};
  Deliver deliver_;
};

Promise::Promise(Deliver deliver) : state_(std::make_shared<State>(std::move(deliver))) {}

void Promise::resolve(Value value) const { state_->settle({true, std::move(value), {}, {}}); }

void Promise::reject(std::string code, std::string message) const {
  state_->settle({false, {}, std::move(code), std::move(message)});
}

bool Promise::settled() const { return state_->settled(); }

}  // namespace nm
