#pragma once
// A queue with virtual time for tests: nothing runs until the test advances
// the clock or drains the queue, on the test's own thread.

#include <cstddef>
#include <memory>

#include "platform/dispatch.h"

namespace platform {

// Work, delayed work and timers all run on virtual time; sync() runs its work
// at once (the test's thread is the queue), and isCurrent() is true while the
// calling thread is inside advance(), runDue() or sync() of this queue.
class ManualQueue : public DispatchQueue, public std::enable_shared_from_this<ManualQueue> {
 public:
  static std::shared_ptr<ManualQueue> make(std::string label = "manual");

  // Virtual time since creation.
  virtual Duration now() const = 0;
  // Runs everything due, in deadline order (FIFO among equal deadlines),
  // moving virtual time forward to each deadline, up to now() + span.
  virtual void advance(Duration span) = 0;
  // Runs work that is due now (no time passes). Returns how many ran.
  virtual size_t runDue() = 0;
  // Items waiting, due or not (timers count while they are armed).
  virtual size_t pending() const = 0;
  // Moves virtual time on without running anything, as if the queue's thread
  // were busy: called from inside work, it makes that work take `span`. Work
  // that falls due meanwhile runs late, at the next advance() or runDue().
  virtual void stall(Duration span) = 0;
};

}  // namespace platform
