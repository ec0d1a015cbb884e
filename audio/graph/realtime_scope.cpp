/*
 * Tracks, per thread, whether code runs inside a render scope; scopes nest, each restoring the
 * flag it found on entry.
 */
#include "audio/graph/realtime_scope.h"

namespace audio {

namespace {
thread_local bool tInRealtime = false;
}

bool inRealtimeContext() noexcept { return tInRealtime; }

RealtimeScope::RealtimeScope() noexcept : previous_(tInRealtime) { tInRealtime = true; }
RealtimeScope::~RealtimeScope() { tInRealtime = previous_; }

}  // namespace audio
