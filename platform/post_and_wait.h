#pragma once
// `sync` for a queue that runs its work on one thread of its own: inline
// when called there, else posted and waited for.

#include <future>
#include <memory>

#include "platform/dispatch.h"

namespace platform::detail {

inline void postAndWait(DispatchQueue& queue, Work work) {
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
