#include "platform/steady_queue.h"

#include <chrono>
#include <future>
#include <utility>

namespace platform::detail {

Duration steadyNow() {
  return std::chrono::duration_cast<Duration>(std::chrono::steady_clock::now().time_since_epoch());
}

void SteadySchedule::unschedule(const ScheduleTicket& ticket) {
  Work removed;  // destroyed after the lock is released
  std::lock_guard lock(mutex_);
  removed = schedule_.remove(ticket);
}

bool SteadySchedule::runOneDue(std::unique_lock<std::mutex>& lock, Duration horizon) {
  auto due = schedule_.popDue(horizon);
  if (!due) return false;
  lock.unlock();
  due->work();
  // Released unlocked: captures may hold the queue's last handle, whose
  // destructor takes this lock.
  due.reset();
  lock.lock();
  return true;
}

void postAndWait(DispatchQueue& queue, Work work) {
  if (queue.isCurrent()) {
    work();
    return;
  }
  // Shared, so the queue's thread never touches a promise whose caller has
  // already returned; the task carries an exception back to the caller.
  auto task = std::make_shared<std::packaged_task<void()>>(std::move(work));
  auto finished = task->get_future();
  queue.post([task] { (*task)(); });
  finished.get();
}

}  // namespace platform::detail
