#include "platform/queue_timer.h"

#include <algorithm>
#include <utility>

namespace platform::detail {

void QueueTimer::setHandler(Work handler) {
  auto replacement = std::make_shared<const Work>(std::move(handler));
  std::lock_guard lock(mutex_);
  if (cancelled_) return;
  // The old handler's captures are released when `replacement` leaves scope,
  // after the lock: their destructors may call back into this timer.
  std::swap(handler_, replacement);
}

void QueueTimer::schedule(Duration start, Duration interval, Duration /*leeway*/) {
  // Leeway lets a system coalesce wake-ups; our queues have none to coalesce
  // and fire as soon as they can.
  std::lock_guard lock(mutex_);
  if (cancelled_) return;
  start_ = std::max(start, Duration::zero());
  interval_ = interval;
  scheduled_ = true;
  if (resumed_) armFromNowLocked();
}

void QueueTimer::resume() {
  std::lock_guard lock(mutex_);
  if (cancelled_ || resumed_) return;
  resumed_ = true;
  if (scheduled_) armFromNowLocked();
}

void QueueTimer::cancel() {
  std::shared_ptr<const Work> released;  // destroyed after the lock is gone
  std::lock_guard lock(mutex_);
  if (cancelled_) return;
  cancelled_ = true;
  disarmLocked();
  released = std::move(handler_);
}

bool QueueTimer::isCancelled() const {
  std::lock_guard lock(mutex_);
  return cancelled_;
}

void QueueTimer::fire(uint64_t generation, Duration deadline) {
  const auto host = host_.lock();
  if (!host) return;
  // A firing that a busy queue ran late counts from when it ran, so the next
  // one keeps a full interval from it rather than following at once.
  const Duration firedAt = std::max(deadline, host->timeNow());
  std::shared_ptr<const Work> handler;
  {
    std::lock_guard lock(mutex_);
    if (cancelled_ || generation != generation_) return;
    armed_.reset();  // the queue has already taken this entry out
    handler = handler_;
  }
  // Unlocked, so the handler may cancel, reschedule or drop this timer.
  if (handler && *handler) (*handler)();

  std::lock_guard lock(mutex_);
  if (cancelled_ || generation != generation_ || interval_ <= Duration::zero()) return;
  // Clamped to now, a handler that overran gets one prompt firing, never a
  // burst of catch-up firings.
  armLocked(*host, std::max(deadlineAfter(firedAt, interval_), host->timeNow()));
}

void QueueTimer::armLocked(TimerHost& host, Duration deadline) {
  const uint64_t generation = ++generation_;
  armed_ = host.scheduleAt(deadline, [weak = weak_from_this(), generation, deadline] {
    if (auto self = weak.lock()) self->fire(generation, deadline);
  });
}

void QueueTimer::armFromNowLocked() {
  disarmLocked();
  if (auto host = host_.lock()) armLocked(*host, deadlineAfter(host->timeNow(), start_));
}

void QueueTimer::disarmLocked() {
  ++generation_;
  if (!armed_) return;
  if (auto host = host_.lock()) host->unschedule(*armed_);
  armed_.reset();
}

}  // namespace platform::detail
