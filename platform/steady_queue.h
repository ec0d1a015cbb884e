#pragma once
// What the queues that run their work on one thread of their own, on the
// steady clock, share: the serial queue's thread and the window toolkit's
// GUI thread. Each keeps a SteadySchedule, runs what is due with the lock
// released, and decides itself how its thread waits for the next deadline.

#include <memory>
#include <mutex>

#include "platform/deadline_schedule.h"
#include "platform/dispatch.h"
#include "platform/queue_timer.h"

namespace platform::detail {

// steady_clock is CLOCK_MONOTONIC, the same clock as HostClock.
Duration steadyNow();

class SteadySchedule : public TimerHost {
 public:
  Duration timeNow() const final { return steadyNow(); }
  void unschedule(const ScheduleTicket& ticket) final;

 protected:
  // Takes the earliest entry due by `horizon` and runs it, then releases it,
  // with `lock` (on mutex_) unlocked; false when nothing is due.
  bool runOneDue(std::unique_lock<std::mutex>& lock, Duration horizon);

  std::mutex mutex_;
  DeadlineSchedule schedule_;
};

// `sync`: inline when called on the queue's thread, else posted and waited for.
void postAndWait(DispatchQueue& queue, Work work);

// The queue calls that only schedule, over a State derived from SteadySchedule.
template <class State>
class SteadyQueue : public DispatchQueue {
 public:
  void post(Work work) final { state_->scheduleAt(steadyNow(), std::move(work)); }
  void postAfter(Duration delay, Work work) final {
    state_->scheduleAt(deadlineAfter(steadyNow(), delay), std::move(work));
  }
  void sync(Work work) final { postAndWait(*this, std::move(work)); }
  std::shared_ptr<TimerSource> makeTimer() final { return std::make_shared<QueueTimer>(state_); }

 protected:
  const std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace platform::detail
