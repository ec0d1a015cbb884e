#pragma once
// Work queues: serial queues with labels, the global pool, the main queue,
// delayed work and timer sources. Code that owns state takes a DispatchQueue&
// so that tests can hand it a ManualQueue with virtual time instead.

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "platform/executor.h"

namespace platform {

using Duration = std::chrono::nanoseconds;

// A repeating timer on a queue. The first deadline is `start` after resume();
// each next deadline is max(previous + interval, now), where a firing that a
// busy queue ran late counts as due when it ran, so a stalled queue never
// causes a burst of catch-up firings. The handler runs on the queue. A
// non-positive interval fires once. Leeway is accepted for callers that state
// one; the queues fire as soon as they can.
// A timer holds its queue only weakly and dropping its last handle cancels it;
// the usual pattern is a handler that captures a weak_ptr to its owner.
class TimerSource {
 public:
  virtual ~TimerSource() = default;
  virtual void setHandler(Work handler) = 0;
  virtual void schedule(Duration start, Duration interval, Duration leeway) = 0;
  virtual void resume() = 0;
  // After cancel() returns on the timer's own queue, the handler never runs
  // again; from another thread, at most one firing already under way finishes.
  virtual void cancel() = 0;
  virtual bool isCancelled() const = 0;
};

class DispatchQueue : public Executor {
 public:
  virtual const std::string& label() const = 0;
  void post(Work work) override = 0;
  virtual void postAfter(Duration delay, Work work) = 0;
  // Runs work on the queue and waits for it. Called on the queue itself, it
  // runs the work at once instead of deadlocking.
  virtual void sync(Work work) = 0;
  virtual bool isCurrent() const = 0;
  virtual std::shared_ptr<TimerSource> makeTimer() = 0;
};

// A serial queue on its own thread: FIFO, delayed work ordered by deadline with
// FIFO tie-break, never two blocks at once. Destroying the last handle lets
// queued work finish on the queue's thread; it never joins from that thread.
// Delayed work not yet due by then is dropped.
std::shared_ptr<DispatchQueue> makeSerialQueue(std::string label);

// The global pool of user-initiated priority: any number of work items at
// once, one thread per core.
Executor& globalQueue();

// The main queue. Until a host installs its own (the window toolkit's event
// loop), it is a loop thread of its own. The reference stays valid across
// installMainQueue(), which may be called from any thread; installing nullptr
// restores the loop thread. Its label is "main" whatever is installed.
DispatchQueue& mainQueue();
void installMainQueue(std::shared_ptr<DispatchQueue> queue);

}  // namespace platform
