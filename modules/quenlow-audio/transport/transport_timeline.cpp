/*
 * Pure functions of their arguments with no shared state, so the same inputs always give the same
 * answer. The limit functions bound raw numbers before the transport keeps them. positionAt
 * derives the playhead from an anchor and the host clock, trackStart turns that anchor into a file
 * segment or a delay for each track, and makeLoop with tickAction decides whether a timer tick
 * reports, wraps or ends.
 */
#include "modules/quenlow-audio/transport/transport_timeline.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "modules/quenlow-audio/zv_numbers.h"

namespace transport {

namespace {
constexpr double kMaxSemitones = 12;
constexpr double kMaxCents = 50;
// The floor for the rate when it divides a gap into a delay, so a zero or negative rate still
// gives a finite, positive wait.
constexpr double kMinDelayRate = 0.01;

double finiteOr(double v, double fallback) { return std::isfinite(v) ? v : fallback; }
}  // namespace

double limitRate(double rate) { return zvClamp(rate, kMinRate, kMaxRate, kMaxRate); }
double limitSemitones(double semitones) { return zvClamp(finiteOr(semitones, 0), -kMaxSemitones, kMaxSemitones, 0); }
double limitCents(double cents) { return zvClamp(finiteOr(cents, 0), -kMaxCents, kMaxCents, 0); }

float limitVolume(double volume) {
  if (volume < 0) return 0.0f;
  // !(volume < 1) is true for 1 and above and also for NaN, so NaN becomes full volume, not
  // silence.
  if (!(volume < 1)) return 1.0f;  // also NaN
  return static_cast<float>(volume);
}

// +∞ and values whose host-time sums would overflow give 0 as NaN does.
double limitOffset(double seconds) { return std::isfinite(seconds) && seconds >= 0 ? seconds : 0; }

double limitSeek(double seconds, double duration) {
  if (!std::isfinite(seconds)) return 0;
  // For example, seek 12 on a 10 s timeline gives 10, and -3 gives 0; a negative duration pins
  // every seek to 0.
  return std::min(std::max(seconds, 0.0), std::max(duration, 0.0));
}

double positionAt(double seekSec, platform::HostTime startHost, double rate, bool playing, platform::HostTime now) {
  if (!playing) return seekSec;
  // Before the anchor's host time arrives, elapsed is 0 and the position holds at seekSec. For
  // example, seek 3 s, rate 1.5 and 2 s elapsed give 6 s.
  const double elapsed = now > startHost ? platform::HostClock::secondsForTicks(now - startHost) : 0.0;
  return seekSec + elapsed * rate;
}

std::optional<TrackStart> trackStart(double seekSec, double offsetSec, double rate, int64_t length, double fileRate) {
  if (length <= 0) return std::nullopt;
  const int64_t frames32 = std::min<int64_t>(length, std::numeric_limits<uint32_t>::max());
  const double rel = seekSec - offsetSec;
  if (rel >= 0) {
    // For example, seek 5 s, offset 2 s and 48000 Hz give rel 3 and start frame 144000; the frame
    // count is then capped to what fits a uint32.
    const int64_t startFrame = zvClampInt(zvToInt64Saturating(fileRate * rel), 0, length);
    const int64_t frames = std::min<int64_t>(length - startFrame, std::numeric_limits<uint32_t>::max());
    if (frames <= 0) return std::nullopt;
    return TrackStart{startFrame, static_cast<uint32_t>(frames), 0};
  }
  // The track begins later on the timeline, and the delay is measured in host time. For example,
  // seek 1 s, offset 3 s and rate 2 give a 1 s wait, covering the 2 s gap.
  const double delay = -rel / std::max(rate, kMinDelayRate);
  if (!std::isfinite(delay)) return std::nullopt;
  return TrackStart{0, static_cast<uint32_t>(frames32), delay};
}

LoopRange makeLoop(double start, double end, bool enabled) {
  start = finiteOr(start, 0);
  end = finiteOr(end, 0);
  // Reversed ends are swapped and the start is kept at 0 or later. For example, (8, 2, true) gives
  // 2…8, enabled because 6 s is longer than kMinLoopSec.
  LoopRange r{std::max(std::min(start, end), 0.0), std::max(start, end), false};
  r.enabled = loopAllowed(r, enabled);
  return r;
}

// A loop must be strictly longer than kMinLoopSec; a range of exactly 0.05 s is disabled.
bool loopAllowed(const LoopRange& range, bool enabled) { return enabled && range.end - range.start > kMinLoopSec; }

// A loop that starts at or past the timeline's end would wrap into silence
// forever; the timeline ends instead, as it does without a loop.
TickAction tickAction(double position, double duration, const LoopRange& loop) {
  const bool wrappable = loop.start < loop.end;
  if (loop.enabled) {
    if (wrappable && position >= loop.end) return TickAction::Wrap;
    if (position < duration) return TickAction::Report;
    // With loop 2…12 on a 10 s timeline, position 10 is below the loop end but at the timeline's
    // end, and it wraps to 2. With a loop of 11…12, it ends.
    return wrappable && loop.start < duration ? TickAction::Wrap : TickAction::End;
  }
  return position >= duration ? TickAction::End : TickAction::Report;
}

double reportedPosition(double position, double duration) {
  // NaN and infinities report 0.
  if (!std::isfinite(position)) return 0;
  return std::min(std::max(position, 0.0), duration);
}

}  // namespace transport
