// globalQueue(): a pool of plain threads, one per core (at least two, so that
// one item waiting on another never starves), taking work from one unbounded
// FIFO. It is created on first use and lives for the process: it is never
// destroyed, so no exit-time destructor waits for work that is still running.

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/dispatch.h"
#include "platform/thread_name.h"

namespace platform {
namespace {

class GlobalPool final : public Executor {
 public:
  GlobalPool() {
    const unsigned count = std::max(2u, std::thread::hardware_concurrency());
    for (unsigned i = 0; i < count; ++i) {
      workers_.emplace_back([this] {
        detail::nameCurrentThread("global");
        runWorker();
      });
    }
  }

  void post(Work work) override {
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(work));
    }
    wake_.notify_one();
  }

 private:
  [[noreturn]] void runWorker() {
    for (;;) {
      Work work;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [this] { return !queue_.empty(); });
        work = std::move(queue_.front());
        queue_.pop_front();
      }
      work();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Work> queue_;
  std::vector<std::thread> workers_;
};

}  // namespace

Executor& globalQueue() {
  static auto* const pool = new GlobalPool();
  return *pool;
}

}  // namespace platform
