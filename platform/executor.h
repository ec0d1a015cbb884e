#pragma once
// The smallest view of a queue: something that runs work later, in order.
// Serial queues, the main queue, the JavaScript thread and the global pool
// all offer it.

#include <functional>

namespace platform {

using Work = std::function<void()>;

class Executor {
 public:
  virtual ~Executor() = default;
  virtual void post(Work work) = 0;
};

}  // namespace platform
