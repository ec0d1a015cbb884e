#pragma once
// Time stretching and pitch shifting on Rubber Band's R3 engine in its
// real-time mode, shared by live playback, count-in compression and offline
// renders. The stretcher's start delay is pre-rolled, so output frame 0 is
// input frame 0. Everything is allocated by the constructor; process,
// retrieve, the setters and reset() neither allocate nor lock.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace RubberBand {
class RubberBandStretcher;
}

namespace audio {

class TimePitch {
 public:
  enum class Window { Standard, Short };  // Short: about twice as fast, a little coarser
  static constexpr double kMinRate = 0.05;
  static constexpr double kMaxRate = 8.0;
  static constexpr double kMaxPitchCents = 2400;

  TimePitch(double sampleRate, uint32_t channels, uint32_t maxBlockFrames, Window window = Window::Standard);
  ~TimePitch();
  TimePitch(const TimePitch&) = delete;
  TimePitch& operator=(const TimePitch&) = delete;

  uint32_t channels() const noexcept { return channels_; }
  double sampleRate() const noexcept { return sampleRate_; }
  uint32_t maxBlockFrames() const noexcept { return maxBlock_; }

  // Playback rate: output duration = input duration / rate. Clamped; a
  // non-finite value is ignored. Either may change while processing.
  void setRate(double rate) noexcept;
  void setPitchCents(double cents) noexcept;
  double rate() const noexcept { return rate_; }
  double pitchCents() const noexcept { return cents_; }

  // Forgets all input and output, then pre-rolls again at the current settings.
  void reset() noexcept;
  // Input frames the stretcher wants before it can give more output (≥ 1, ≤ maxBlockFrames).
  uint32_t inputWanted() const noexcept;
  // frames ≤ maxBlockFrames. `final` flushes the tail (offline use only: it allocates).
  void process(const float* const* input, uint32_t frames, bool final = false) noexcept;
  // Output frames ready to retrieve.
  size_t available() const noexcept;
  // Non-finite output (R3 can produce it under rapid wide pitch sweeps) is
  // replaced by silence and the stretcher starts over.
  size_t retrieve(float* const* output, size_t frames) noexcept;

 private:
  void warmUp();
  void preRoll() noexcept;
  void dropStartDelay() noexcept;

  double sampleRate_;
  uint32_t channels_;
  uint32_t maxBlock_;
  double rate_ = 1.0;
  double cents_ = 0.0;
  size_t toDrop_ = 0;
  std::unique_ptr<RubberBand::RubberBandStretcher> stretcher_;
  std::vector<float> zeros_, scratch_;
  std::vector<const float*> zeroChannels_;
  std::vector<float*> scratchChannels_;
};

}  // namespace audio
