#pragma once
// The arithmetic of the two-track timeline, free of engine and queues so
// that every rule can be checked as a table: the limits on numbers from
// JavaScript, the position on the host clock, where a track starts after a
// re-anchor, the loop range and what a timer tick does.

#include <cstdint>
#include <optional>

#include "platform/host_clock.h"

namespace transport {

constexpr double kMinRate = 0.1;
constexpr double kMaxRate = 2.5;
constexpr double kMinLoopSec = 0.05;

// Every limit gives a finite number, whatever JavaScript passed.
double limitRate(double rate);                    // NaN → the maximum
double limitSemitones(double semitones);          // −12…12, non-finite → 0
double limitCents(double cents);                  // −50…50, non-finite → 0
float limitVolume(double volume);                 // 0…1, NaN → 1
double limitOffset(double seconds);               // ≥ 0, non-finite → 0
double limitSeek(double seconds, double duration);  // 0…duration, non-finite → 0

// The timeline position at host time `now`: it holds at the anchor until
// the anchor's host time arrives, then runs at `rate`.
double positionAt(double seekSec, platform::HostTime startHost, double rate, bool playing, platform::HostTime now);

// Where a track plays from when the timeline restarts at `seekSec` at a
// common start time: a segment of the file and a delay after that start.
struct TrackStart {
  int64_t startFrame = 0;
  uint32_t frames = 0;
  double delaySec = 0;
  bool operator==(const TrackStart&) const = default;
};
// Nothing when the anchor lies at or past the track's end.
std::optional<TrackStart> trackStart(double seekSec, double offsetSec, double rate, int64_t length, double fileRate);

struct LoopRange {
  double start = 0;
  double end = 0;
  bool enabled = false;
  bool operator==(const LoopRange&) const = default;
};
LoopRange makeLoop(double start, double end, bool enabled);
// The loop flag a range allows.
bool loopAllowed(const LoopRange& range, bool enabled);

enum class TickAction { Report, Wrap, End };
TickAction tickAction(double position, double duration, const LoopRange& loop);

// The position an event carries: within 0…duration.
double reportedPosition(double position, double duration);

}  // namespace transport
