/*
 * Turns noisy per-block host-time reports into one line: update() withholds times until two
 * reports agree or the settle attempts run out, then nudges the anchor toward each report and
 * re-anchors after a run of outliers, while predict() only reads the line.
 */
#include "audio/devices/stream_clock_model.h"

#include <algorithm>
#include <cmath>

namespace audio {
namespace {

// The duration of a frame count in nanoseconds, rounded: 480 frames at 48000 Hz give 10,000,000.
int64_t spanNs(int64_t frames, double rate) noexcept {
  return std::llround(static_cast<double>(frames) * 1e9 / rate);
}

}  // namespace

std::optional<platform::HostTime> StreamClockModel::update(int64_t frame, platform::HostTime measuredTime) noexcept {
  const auto measured = static_cast<int64_t>(measuredTime);
  if (!anchored_) {
    const bool agrees = haveCandidate_ &&
                        std::llabs(measured - (candidateHost_ + spanNs(frame - candidateFrame_, rate_))) <=
                            kSettleToleranceNs;
    // Only disagreeing reports are counted, because the increment runs only when `agrees` is
    // false, so the sixteenth disagreeing one anchors on itself.
    if (agrees || ++settleAttempts_ >= kMaxSettleAttempts) {
      anchor(frame, measured);
    } else {
      haveCandidate_ = true;
      candidateFrame_ = frame;
      candidateHost_ = measured;
      return std::nullopt;
    }
  } else {
    const int64_t error = measured - lineAt(frame);
    if (std::llabs(error) > kResyncNs) {
      if (++outliers_ >= kResyncAfter) {
        // Follow the reports (until they agree again), but never stamp a
        // block before the one stamped last.
        anchor(frame, std::max(measured, lastHost_ + 1));
        // Counted once per run of outliers; later outliers in the same run re-anchor again but add
        // nothing here.
        if (outliers_ == kResyncAfter) ++resyncs_;
      }
    } else {
      outliers_ = 0;
      // Moves the anchor an eighth of the error, capped at 200 ppm of the block since the last
      // stamp: a 10 ms block allows 2000 ns, so an error of 40,000 ns moves it 2000, not 5000.
      const int64_t maxSlew = std::llround(static_cast<double>(spanNs(frame - lastFrame_, rate_)) * kMaxSlewPpm * 1e-6);
      anchorHost_ += std::clamp(error / 8, -maxSlew, maxSlew);
    }
  }
  lastFrame_ = frame;
  lastHost_ = lineAt(frame);
  return static_cast<platform::HostTime>(lastHost_);
}

std::optional<platform::HostTime> StreamClockModel::predict(int64_t frame) const noexcept {
  if (!anchored_) return std::nullopt;
  return static_cast<platform::HostTime>(lineAt(frame));
}

void StreamClockModel::reset() noexcept { *this = StreamClockModel(rate_); }

int64_t StreamClockModel::lineAt(int64_t frame) const noexcept {
  return anchorHost_ + spanNs(frame - anchorFrame_, rate_);
}

void StreamClockModel::anchor(int64_t frame, int64_t host) noexcept {
  anchored_ = true;
  anchorFrame_ = frame;
  anchorHost_ = host;
}

}  // namespace audio
