#pragma once
// Work handed from thread to thread through a library that synchronizes with
// its own futexes (GLib's main contexts): ThreadSanitizer cannot see that
// synchronization, so the hand-over is announced to it. Nothing in other
// builds.

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

namespace platform {

// By the posting thread, once `item` is ready to be handed over.
inline void handoffRelease([[maybe_unused]] void* item) noexcept {
#if defined(__SANITIZE_THREAD__)
  __tsan_release(item);
#endif
}

// By the receiving thread, before it touches `item`.
inline void handoffAcquire([[maybe_unused]] void* item) noexcept {
#if defined(__SANITIZE_THREAD__)
  __tsan_acquire(item);
#endif
}

}  // namespace platform
