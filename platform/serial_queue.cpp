// makeSerialQueue(): one thread per queue running its schedule in deadline
// order. The handle and the thread share the queue's state, so the thread can
// finish the queued work after the last handle is gone, even when that handle
// was dropped by a block running on the queue itself.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/dispatch.h"
#include "platform/steady_queue.h"
#include "platform/thread_name.h"

namespace platform {
namespace {

using detail::ScheduleTicket;
using detail::steadyNow;

class SerialQueueState final : public detail::SteadySchedule {
 public:
  void runLoop();
  // Work already due when the last handle goes still runs; the rest is dropped.
  void stop();

  std::optional<ScheduleTicket> scheduleAt(Duration deadline, Work work) override;

 private:
  std::condition_variable wake_;
  bool stopping_ = false;
  Duration stopTime_{};
};

void SerialQueueState::runLoop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (runOneDue(lock, stopping_ ? stopTime_ : steadyNow())) continue;
    if (stopping_) break;
    if (const auto next = schedule_.nextDeadline()) {
      wake_.wait_until(lock, std::chrono::time_point<std::chrono::steady_clock, Duration>(*next));
    } else {
      wake_.wait(lock);
    }
  }
  auto dropped = std::exchange(schedule_, detail::DeadlineSchedule{});
  lock.unlock();
}

void SerialQueueState::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    stopTime_ = steadyNow();
  }
  wake_.notify_one();
}

std::optional<ScheduleTicket> SerialQueueState::scheduleAt(Duration deadline, Work work) {
  // Woken under the lock: once it is released the work may run and drop the
  // queue's last handle, and the poster must not touch the state after that.
  std::lock_guard lock(mutex_);
  if (stopping_) return std::nullopt;
  auto ticket = schedule_.add(deadline, std::move(work));
  wake_.notify_one();
  return ticket;
}

class SerialQueue final : public detail::SteadyQueue<SerialQueueState> {
 public:
  explicit SerialQueue(std::string label)
      : label_(std::move(label)),
        thread_([state = state_, name = label_] {
          detail::nameCurrentThread(name);
          state->runLoop();
        }) {}

  ~SerialQueue() override {
    state_->stop();
    // A block on this queue may hold the last handle; joining from there
    // would wait for itself.
    if (isCurrent()) {
      thread_.detach();
    } else {
      thread_.join();
    }
  }

  const std::string& label() const override { return label_; }
  bool isCurrent() const override { return thread_.get_id() == std::this_thread::get_id(); }

 private:
  const std::string label_;
  std::thread thread_;
};

}  // namespace

std::shared_ptr<DispatchQueue> makeSerialQueue(std::string label) {
  return std::make_shared<SerialQueue>(std::move(label));
}

}  // namespace platform
