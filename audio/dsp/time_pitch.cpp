#include "audio/dsp/time_pitch.h"

#include <rubberband/RubberBandStretcher.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "audio/graph/realtime_scope.h"
#include "platform/system_log.h"

namespace audio {

namespace {

using RubberBand::RubberBandStretcher;

RubberBandStretcher::Options optionsFor(TimePitch::Window window) {
  // The default pitch mode, not HighConsistency: that one keeps the
  // resampler in the path once a shift has been used (the warm-up uses one),
  // adding a delay the start-delay figure does not include.
  RubberBandStretcher::Options o = RubberBandStretcher::OptionProcessRealTime |
                                   RubberBandStretcher::OptionEngineFiner |
                                   RubberBandStretcher::OptionThreadingNever;
  if (window == TimePitch::Window::Short) o |= RubberBandStretcher::OptionWindowShort;
  return o;
}

double pitchScale(double cents) { return std::pow(2.0, cents / 1200.0); }

// What the stretcher has to say (an unsupported sample rate, say) goes to
// the system log at debug level instead of stderr. On a rendering thread,
// where logging could block, it is dropped.
class StretcherLog final : public RubberBandStretcher::Logger {
 public:
  void log(const char* message) override { post(message); }
  void log(const char* message, double a) override { post(std::string(message) + " " + number(a)); }
  void log(const char* message, double a, double b) override {
    post(std::string(message) + " " + number(a) + " " + number(b));
  }

 private:
  static std::string number(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", v);
    return text;
  }
  static void post(const std::string& message) {
    if (!inRealtimeContext()) platform::logSystemDebug("Rubber Band: " + message);
  }
};

}  // namespace

TimePitch::TimePitch(double sampleRate, uint32_t channels, uint32_t maxBlockFrames, Window window)
    : sampleRate_(sampleRate),
      channels_(std::max<uint32_t>(channels, 1)),
      maxBlock_(std::max<uint32_t>(maxBlockFrames, 1)),
      stretcher_(std::make_unique<RubberBandStretcher>(static_cast<size_t>(std::lround(sampleRate)), channels_,
                                                       std::make_shared<StretcherLog>(), optionsFor(window))),
      zeros_(maxBlock_, 0.0f),
      scratch_(static_cast<size_t>(maxBlock_) * channels_),
      zeroChannels_(channels_, zeros_.data()) {
  for (uint32_t c = 0; c < channels_; ++c) scratchChannels_.push_back(scratch_.data() + c * maxBlock_);
  stretcher_->setMaxProcessSize(maxBlock_);
  warmUp();
  reset();
}

TimePitch::~TimePitch() = default;

// The resampler behind pitch shifting builds its filter tables on the first
// shift away from 1, and grows them for wider shifts: run both extremes once
// here so that no later pitch change allocates.
void TimePitch::warmUp() {
  for (const double cents : {kMaxPitchCents, -kMaxPitchCents}) {
    stretcher_->setPitchScale(pitchScale(cents));
    for (int block = 0; block < 4; ++block) {
      stretcher_->process(zeroChannels_.data(), inputWanted(), false);
      for (int ready; (ready = stretcher_->available()) > 0;) {
        stretcher_->retrieve(scratchChannels_.data(), std::min<size_t>(static_cast<size_t>(ready), maxBlock_));
      }
    }
  }
}

void TimePitch::setRate(double rate) noexcept {
  if (!std::isfinite(rate)) return;
  rate_ = std::clamp(rate, kMinRate, kMaxRate);
  stretcher_->setTimeRatio(1.0 / rate_);
}

void TimePitch::setPitchCents(double cents) noexcept {
  if (!std::isfinite(cents)) return;
  cents_ = std::clamp(cents, -kMaxPitchCents, kMaxPitchCents);
  stretcher_->setPitchScale(pitchScale(cents_));
}

void TimePitch::reset() noexcept {
  stretcher_->reset();
  preRoll();
}

// Real-time mode does no latency compensation of its own: feed the start pad
// as silence and drop the start delay from the output.
void TimePitch::preRoll() noexcept {
  stretcher_->setTimeRatio(1.0 / rate_);
  stretcher_->setPitchScale(pitchScale(cents_));
  size_t pad = stretcher_->getPreferredStartPad();
  toDrop_ = stretcher_->getStartDelay();
  while (pad > 0) {
    const auto n = static_cast<uint32_t>(std::min<size_t>(pad, maxBlock_));
    stretcher_->process(zeroChannels_.data(), n, false);
    pad -= n;
    dropStartDelay();
  }
}

void TimePitch::dropStartDelay() noexcept {
  while (toDrop_ > 0) {
    const size_t ready = static_cast<size_t>(std::max(stretcher_->available(), 0));
    if (ready == 0) return;
    toDrop_ -= stretcher_->retrieve(scratchChannels_.data(), std::min({toDrop_, ready, size_t{maxBlock_}}));
  }
}

uint32_t TimePitch::inputWanted() const noexcept {
  return static_cast<uint32_t>(std::clamp<size_t>(stretcher_->getSamplesRequired(), 1, maxBlock_));
}

void TimePitch::process(const float* const* input, uint32_t frames, bool final) noexcept {
  stretcher_->process(input, std::min(frames, maxBlock_), final);
  dropStartDelay();
}

size_t TimePitch::available() const noexcept {
  return toDrop_ > 0 ? 0 : static_cast<size_t>(std::max(stretcher_->available(), 0));
}

size_t TimePitch::retrieve(float* const* output, size_t frames) noexcept {
  const size_t got = stretcher_->retrieve(output, std::min(frames, available()));
  bool finite = true;
  for (uint32_t c = 0; c < channels_ && finite; ++c) {
    finite = std::all_of(output[c], output[c] + got, [](float x) { return std::isfinite(x); });
  }
  if (!finite) {
    for (uint32_t c = 0; c < channels_; ++c) std::fill(output[c], output[c] + got, 0.0f);
    reset();
  }
  return got;
}

}  // namespace audio
