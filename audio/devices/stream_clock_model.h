#pragma once
// The host times of a stream's frames as one steady line, for servers whose
// timing reports arrive per block with some noise or wander (PulseAudio's
// interpolated timing, JACK's cycle-time filter on a busy machine). Host →
// sample conversions that use different blocks' anchors then agree.
//
// Frame n of the stream plays (or was captured) at h0 + (n − n0)/rate. The
// line is anchored once two successive measurements agree, so the first
// reports of a stream that has not really started yet are not taken at face
// value. Afterwards every measurement moves the line by at most kMaxSlewPpm
// of the block's duration, so consecutive blocks stay frames/rate apart to
// within that slew while drift between the sound card and the host clock is
// still followed. A
// measurement that disagrees by more than kResyncNs (an underrun, a stream
// that was restarted by the server) re-anchors the line on it, though never
// before the block stamped last, so host times stay monotonic.

#include <cstdint>
#include <optional>

#include "platform/host_clock.h"

namespace audio {

class StreamClockModel {
 public:
  static constexpr int64_t kSettleToleranceNs = 50'000;
  static constexpr int kMaxSettleAttempts = 16;  // anchor anyway after this many reports
  static constexpr double kMaxSlewPpm = 200;
  static constexpr int64_t kResyncNs = 2'000'000;
  static constexpr int kResyncAfter = 8;

  explicit StreamClockModel(double sampleRate) noexcept : rate_(sampleRate) {}

  // Feeds the measured host time of stream frame `frame` and answers the
  // line's host time for it, or nothing while the line is not anchored.
  std::optional<platform::HostTime> update(int64_t frame, platform::HostTime measured) noexcept;
  // The line's host time for a frame without a fresh measurement.
  std::optional<platform::HostTime> predict(int64_t frame) const noexcept;
  void reset() noexcept;
  bool anchored() const noexcept { return anchored_; }
  uint32_t resyncCount() const noexcept { return resyncs_; }

 private:
  int64_t lineAt(int64_t frame) const noexcept;
  void anchor(int64_t frame, int64_t host) noexcept;

  double rate_;
  bool anchored_ = false;
  int64_t anchorFrame_ = 0;
  int64_t anchorHost_ = 0;
  bool haveCandidate_ = false;
  int64_t candidateFrame_ = 0;
  int64_t candidateHost_ = 0;
  int settleAttempts_ = 0;
  int64_t lastFrame_ = 0;  // the last block stamped: slew bound and monotonic re-anchoring
  int64_t lastHost_ = 0;
  uint32_t resyncs_ = 0;
  int outliers_ = 0;  // measurements in a row beyond kResyncNs
};

}  // namespace audio
