/*
 * Implements the virtual-time test queue: posts, delayed posts and timer deadlines share one
 * DeadlineSchedule under a mutex, and advance() or runDue() pop due entries one at a time and run
 * them unlocked on the calling thread. A thread-local pointer records which queue the thread is
 * running, which is how isCurrent() answers. Virtual time only moves forward: to each popped
 * deadline, through stall(), and to the advance target.
 */
#include "platform/manual_queue.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include "platform/deadline_schedule.h"
#include "platform/queue_timer.h"

namespace platform {
namespace {

using detail::ScheduleTicket;

// The manual queue whose work the calling thread is running, if any.
thread_local const void* runningQueue = nullptr;

// Restores the previous marker on exit, so running one queue from inside another queue's work
// nests correctly.
class RunningScope {
 public:
  explicit RunningScope(const void* queue) : previous_(std::exchange(runningQueue, queue)) {}
  ~RunningScope() { runningQueue = previous_; }
  RunningScope(const RunningScope&) = delete;
  RunningScope& operator=(const RunningScope&) = delete;

 private:
  const void* previous_;
};

class ManualQueueImpl final : public ManualQueue, public detail::TimerHost {
 public:
  explicit ManualQueueImpl(std::string label) : label_(std::move(label)) {}

  const std::string& label() const override { return label_; }
  void post(Work work) override { postAfter(Duration::zero(), std::move(work)); }
  void postAfter(Duration delay, Work work) override;
  void sync(Work work) override;
  bool isCurrent() const override { return runningQueue == this; }
  std::shared_ptr<TimerSource> makeTimer() override;

  Duration now() const override;
  void advance(Duration span) override;
  size_t runDue() override;
  size_t pending() const override;
  void stall(Duration span) override;

  Duration timeNow() const override { return now(); }
  std::optional<ScheduleTicket> scheduleAt(Duration deadline, Work work) override;
  void unschedule(const ScheduleTicket& ticket) override;

 private:
  // Runs due work one item at a time, unlocked, so that work may post, cancel
  // or stall; `floor` is the least horizon (a stall may push it further).
  size_t runUntil(Duration floor);
  std::optional<detail::DueWork> takeDue(Duration floor);

  const std::string label_;
  mutable std::mutex mutex_;
  detail::DeadlineSchedule schedule_;
  Duration now_{};
};

void ManualQueueImpl::postAfter(Duration delay, Work work) {
  std::lock_guard lock(mutex_);
  schedule_.add(detail::deadlineAfter(now_, delay), std::move(work));
}

// Runs inline without the mutex; only the running marker changes, so the work sees isCurrent() as
// true.
void ManualQueueImpl::sync(Work work) {
  RunningScope scope(this);
  work();
}

std::shared_ptr<TimerSource> ManualQueueImpl::makeTimer() {
  std::shared_ptr<detail::TimerHost> host = std::static_pointer_cast<ManualQueueImpl>(shared_from_this());
  return std::make_shared<detail::QueueTimer>(host);
}

Duration ManualQueueImpl::now() const {
  std::lock_guard lock(mutex_);
  return now_;
}

void ManualQueueImpl::advance(Duration span) {
  // Time reaches the target only after the run, because takeDue moves now_ to each deadline as it
  // pops; max() keeps a stall that went past the target.
  const Duration target = detail::deadlineAfter(now(), span);
  runUntil(target);
  std::lock_guard lock(mutex_);
  now_ = std::max(now_, target);
}

// With Duration::min() as floor the horizon is just now_, so only work already due runs unless
// work itself stalls.
size_t ManualQueueImpl::runDue() { return runUntil(Duration::min()); }

size_t ManualQueueImpl::pending() const {
  std::lock_guard lock(mutex_);
  return schedule_.size();
}

void ManualQueueImpl::stall(Duration span) {
  std::lock_guard lock(mutex_);
  now_ = detail::deadlineAfter(now_, span);
}

std::optional<ScheduleTicket> ManualQueueImpl::scheduleAt(Duration deadline, Work work) {
  std::lock_guard lock(mutex_);
  return schedule_.add(deadline, std::move(work));
}

void ManualQueueImpl::unschedule(const ScheduleTicket& ticket) {
  Work removed;  // destroyed after the lock is released
  std::lock_guard lock(mutex_);
  removed = schedule_.remove(ticket);
}

size_t ManualQueueImpl::runUntil(Duration floor) {
  RunningScope scope(this);
  size_t ran = 0;
  while (auto due = takeDue(floor)) {
    due->work();
    // Destroys the work before the next pop, so its captures are released outside the lock.
    due.reset();
    ++ran;
  }
  return ran;
}

std::optional<detail::DueWork> ManualQueueImpl::takeDue(Duration floor) {
  std::lock_guard lock(mutex_);
  // The horizon grows with now_, so a stall extends the run: advance(10) from 0, where work at 8
  // stalls 3, moves now_ to 11 and still runs an item due at 11.
  auto due = schedule_.popDue(std::max(floor, now_));
  if (due) now_ = std::max(now_, due->deadline);
  return due;
}

}  // namespace

std::shared_ptr<ManualQueue> ManualQueue::make(std::string label) {
  return std::make_shared<ManualQueueImpl>(std::move(label));
}

}  // namespace platform
