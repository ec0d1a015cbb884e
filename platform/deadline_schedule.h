#pragma once
// Pending work ordered by deadline, first come first served among equal
// deadlines. The serial queue (steady clock) and the manual queue (virtual
// time) both keep their work here; the owner does the locking.

#include <compare>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>

#include "platform/dispatch.h"

namespace platform::detail {

// now + delay with a negative delay meaning "now" and no overflow, so that
// "never" (Duration::max()) stays representable as a deadline.
Duration deadlineAfter(Duration now, Duration delay) noexcept;

// Names one entry so that a timer can take its armed deadline back out.
struct ScheduleTicket {
  Duration deadline;
  uint64_t sequence;
  auto operator<=>(const ScheduleTicket&) const = default;
};

struct DueWork {
  Duration deadline;
  Work work;
};

class DeadlineSchedule {
 public:
  ScheduleTicket add(Duration deadline, Work work);
  // Returns the work so the caller can destroy it outside its lock; empty if
  // the entry already left (ran or was removed).
  Work remove(const ScheduleTicket& ticket);
  // The earliest entry if its deadline is at or before `horizon`.
  std::optional<DueWork> popDue(Duration horizon);
  std::optional<Duration> nextDeadline() const;
  size_t size() const { return entries_.size(); }

 private:
  std::map<ScheduleTicket, Work> entries_;
  uint64_t nextSequence_ = 0;
};

}  // namespace platform::detail
