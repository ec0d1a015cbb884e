#pragma once
// The one timer implementation behind every queue's makeTimer(). Each armed
// deadline is a single entry in the queue's schedule that refers back to the
// timer only weakly, so a queue never keeps a timer alive and a timer never
// keeps its queue alive.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/deadline_schedule.h"
#include "platform/dispatch.h"

namespace platform::detail {

// What a timer needs from the queue it fires on.
class TimerHost {
 public:
  virtual ~TimerHost() = default;
  virtual Duration timeNow() const = 0;
  // Empty when the queue no longer accepts work (it is shutting down).
  virtual std::optional<ScheduleTicket> scheduleAt(Duration deadline, Work work) = 0;
  virtual void unschedule(const ScheduleTicket& ticket) = 0;
};

// Lock order: the timer's mutex, then the host's. Hosts never call back into
// a timer while holding their own lock; they run work unlocked.
class QueueTimer final : public TimerSource, public std::enable_shared_from_this<QueueTimer> {
 public:
  explicit QueueTimer(std::weak_ptr<TimerHost> host) : host_(std::move(host)) {}
  // Dropping the last handle cancels: nothing else would ever be able to.
  ~QueueTimer() override { cancel(); }

  void setHandler(Work handler) override;
  void schedule(Duration start, Duration interval, Duration leeway) override;
  void resume() override;
  void cancel() override;
  bool isCancelled() const override;

 private:
  void fire(uint64_t generation, Duration deadline);
  void armLocked(TimerHost& host, Duration deadline);
  void armFromNowLocked();
  void disarmLocked();

  const std::weak_ptr<TimerHost> host_;
  mutable std::mutex mutex_;
  std::shared_ptr<const Work> handler_;
  Duration start_{};
  Duration interval_{};
  bool scheduled_ = false;
  bool resumed_ = false;
  bool cancelled_ = false;
  // Bumped whenever the armed deadline changes, so a firing that the queue had
  // already taken out before a cancel or reschedule recognises itself as stale.
  uint64_t generation_ = 0;
  std::optional<ScheduleTicket> armed_;
};

}  // namespace platform::detail
