/*
 * Computes the wet signal of a Freeverb-style reverb: each frame's two inputs are summed and
 * scaled, fed to eight parallel damped feedback combs per side, and their sum passes through four
 * allpasses in series. The constructor allocates every line for kMaxSampleRate, and setSampleRate
 * only picks shorter lengths within them and clears state. The room size and damping setters store
 * the feedback and damping that every comb tick of process then uses.
 */
#include "audio/dsp/stereo_reverb.h"

#include <algorithm>
#include <cmath>

namespace audio {

namespace {

// Delay lengths at 44.1 kHz: mutually prime, so the combs' echoes do not
// pile up into a metallic ring.
constexpr uint32_t kCombTuning[] = {1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617};
constexpr uint32_t kAllpassTuning[] = {556, 441, 341, 225};
// The right side adds this to every comb and allpass length before scaling, so the two sides
// decorrelate.
constexpr uint32_t kStereoSpread = 23;
constexpr double kTuningRate = 44100;

constexpr float kInputGain = 0.015f;  // keeps eight summed combs near unity
constexpr float kRoomScale = 0.28f;
constexpr float kRoomOffset = 0.7f;
constexpr float kDampScale = 0.4f;
constexpr float kAllpassFeedback = 0.5f;
// Below this a tail is inaudible; flushing it keeps denormals out of the loop.
constexpr float kSilence = 1e-15f;

// Rescales a 44.1 kHz length to the given rate, at least 1 sample: 1116 at 48 kHz is
// lround(1214.69) = 1215, and at 192 kHz it is 4859.
uint32_t scaledLength(uint32_t base, double rate) {
  return std::max<uint32_t>(1, static_cast<uint32_t>(std::lround(base * rate / kTuningRate)));
}

float flushed(float x) noexcept { return std::fabs(x) < kSilence ? 0.0f : x; }

}  // namespace

// Returns the sample written one length ago; store is a one-pole lowpass of that output, so a
// larger damp darkens each round trip through the feedback.
float StereoReverb::Comb::tick(float in, float feedback, float damp) noexcept {
  const float out = line[index];
  store = flushed(out * (1.0f - damp) + store * damp);
  line[index] = in + store * feedback;
  if (++index >= length) index = 0;
  return out;
}

float StereoReverb::Allpass::tick(float in) noexcept {
  const float delayed = line[index];
  line[index] = flushed(in + delayed * kAllpassFeedback);
  if (++index >= length) index = 0;
  // The delayed value minus the input is what this allpass passes on; the feedback sum stays in
  // the line.
  return delayed - in;
}

StereoReverb::StereoReverb() {
  for (int side = 0; side < 2; ++side) {
    const uint32_t spread = side * kStereoSpread;
    // Sized at the highest rate so no later rate change allocates; any clamped rate gives lengths
    // no longer than these lines.
    for (int i = 0; i < kCombs; ++i) combs_[side][i].line.assign(scaledLength(kCombTuning[i] + spread, kMaxSampleRate), 0);
    for (int i = 0; i < kAllpasses; ++i) {
      allpasses_[side][i].line.assign(scaledLength(kAllpassTuning[i] + spread, kMaxSampleRate), 0);
    }
  }
  setSampleRate(48000);
}

void StereoReverb::setSampleRate(double rate) noexcept {
  // The clamp keeps every length within the lines allocated at kMaxSampleRate.
  rate_ = std::clamp(rate, 1.0, kMaxSampleRate);
  for (int side = 0; side < 2; ++side) {
    const uint32_t spread = side * kStereoSpread;
    for (int i = 0; i < kCombs; ++i) combs_[side][i].length = scaledLength(kCombTuning[i] + spread, rate_);
    for (int i = 0; i < kAllpasses; ++i) allpasses_[side][i].length = scaledLength(kAllpassTuning[i] + spread, rate_);
  }
  // Restarts every index at 0 within the new lengths and drops the tail laid down at the old ones.
  clear();
}

// Maps 0…1 to feedback 0.7…0.98; the default 0.84 equals a size of 0.5.
void StereoReverb::setRoomSize(float size) noexcept { feedback_ = std::clamp(size, 0.0f, 1.0f) * kRoomScale + kRoomOffset; }

// Maps 0…1 to damping 0…0.4; the default 0.2 equals a damping of 0.5.
void StereoReverb::setDamping(float damping) noexcept { damp_ = std::clamp(damping, 0.0f, 1.0f) * kDampScale; }

void StereoReverb::clear() noexcept {
  for (auto& side : combs_) {
    for (auto& c : side) {
      std::fill(c.line.begin(), c.line.end(), 0.0f);
      c.index = 0;
      c.store = 0;
    }
  }
  for (auto& side : allpasses_) {
    for (auto& a : side) {
      std::fill(a.line.begin(), a.line.end(), 0.0f);
      a.index = 0;
    }
  }
}

void StereoReverb::process(const float* inL, const float* inR, float* wetL, float* wetR, uint32_t frames) noexcept {
  float* wet[2] = {wetL, wetR};
  for (uint32_t n = 0; n < frames; ++n) {
    // Both sides take the same mono input; they differ only through the spread lengths.
    const float in = (inL[n] + inR[n]) * kInputGain;
    for (int side = 0; side < 2; ++side) {
      float sum = 0;
      for (auto& c : combs_[side]) sum += c.tick(in, feedback_, damp_);
      for (auto& a : allpasses_[side]) sum = a.tick(sum);
      wet[side][n] = sum;
    }
  }
}

}  // namespace audio
