/*
 * Keeps pending work in a map keyed by deadline and then by a rising sequence number, so the first
 * entry is the next due and equal deadlines leave in the order they were added.
 */
#include "platform/deadline_schedule.h"

#include <algorithm>
#include <utility>

namespace platform::detail {

Duration deadlineAfter(Duration now, Duration delay) noexcept {
  // A negative delay counts as zero, and a sum past Duration::max() saturates there instead of
  // overflowing.
  const Duration span = std::max(delay, Duration::zero());
  return now > Duration::max() - span ? Duration::max() : now + span;
}

ScheduleTicket DeadlineSchedule::add(Duration deadline, Work work) {
  const ScheduleTicket ticket{deadline, nextSequence_++};
  entries_.emplace(ticket, std::move(work));
  return ticket;
}

Work DeadlineSchedule::remove(const ScheduleTicket& ticket) {
  // For a ticket no longer present, extract yields an empty node, so the caller gets empty Work.
  auto node = entries_.extract(ticket);
  return node ? std::move(node.mapped()) : Work{};
}

std::optional<DueWork> DeadlineSchedule::popDue(Duration horizon) {
  if (entries_.empty() || entries_.begin()->first.deadline > horizon) return std::nullopt;
  auto node = entries_.extract(entries_.begin());
  return DueWork{node.key().deadline, std::move(node.mapped())};
}

std::optional<Duration> DeadlineSchedule::nextDeadline() const {
  if (entries_.empty()) return std::nullopt;
  return entries_.begin()->first.deadline;
}

}  // namespace platform::detail
