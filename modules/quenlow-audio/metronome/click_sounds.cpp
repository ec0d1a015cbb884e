// The synthesized clicks and bell, and the user's click samples.

#include "modules/quenlow-audio/metronome/click_sounds.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "modules/quenlow-audio/core/module_core.h"
#include "modules/quenlow-audio/core/sound_buffers.h"

using audio::AudioFormat;
using audio::PCMBuffer;

namespace {

// One bell overtone: its frequency in Hz, its amplitude, and the time constant tau in seconds of
// its exp(-t/tau) decay.
struct BellPartial {
  double freq, amp, tau;
};
// The frequencies are multiples of 330 Hz (2, 2.4, 3, 4, 5, 6, 8.4), and each higher partial
// decays faster.
constexpr BellPartial kBellPartials[] = {{330, 0.3, 0.7},   {660, 1.0, 0.6},   {792, 0.7, 0.45},  {990, 0.5, 0.4},
                                         {1320, 0.5, 0.32}, {1650, 0.3, 0.22}, {1980, 0.25, 0.16}, {2772, 0.15, 0.1}};

}  // namespace

// noise_ is seeded from noiseSeed, so the same seed gives the same noise bursts in the clicks.
ClickSounds::ClickSounds(const ModuleCore& core, uint32_t noiseSeed) : core_(core), noise_(noiseSeed) {}

// rebuildSub runs last because, without a user sample, it builds the subdivision click from
// clickNormal.
void ClickSounds::synthesize(double subVolume) {
  clickNormal = makeClick(1050, 0.007, 0.92);
  clickAccent = makeClick(1450, 0.008, 1.0);
  clickStrong = makeClick(1950, 0.009, 1.0);
  clickSub = makeClick(1050, 0.004, 0.4);
  bellBuffer = makeBell();
  rebuildSub(subVolume);
}

// Builds a 32 ms tone, 1536 frames at 48000 Hz. The pitch starts at 1.55 × freq and settles within
// a few ms, and noise fades out over the first 1.8 ms. A 0.4 ms attack and an exponential decay
// shape it, and tanh soft-clips the result. Not const, because each call advances noise_.
std::optional<ClickSounds::Buffer> ClickSounds::makeClick(double freq, double decay, double amp) {
  const double sr = core_.engineRate();
  const auto n = static_cast<uint32_t>(std::trunc(sr * 32 / 1000));
  // Rates below 31.25 Hz give zero frames and therefore no buffer.
  if (n == 0) return std::nullopt;
  auto b = PCMBuffer::make(AudioFormat::mono(sr), n);
  if (!b) return std::nullopt;
  std::uniform_real_distribution<double> uniform(-1.0, 1.0);
  float* x = b->channel(0);
  double phase = 0;
  for (uint32_t i = 0; i < n; ++i) {
    const double g = 1 + 0.55 * std::exp(-(i / (0.0035 * sr)));
    phase += 2 * std::numbers::pi * freq * g / sr;
    double s = std::sin(phase);
    if (i < 0.0018 * sr) s += (1 - i / (0.0018 * sr)) * 0.45 * uniform(noise_);
    const double envelope = std::exp(-(i / (decay * sr)));
    const double attack = std::min(i / (0.0004 * sr), 1.0);
    x[i] = static_cast<float>(std::tanh(1.4 * amp * attack * envelope * s));
  }
  b->setFrameLength(n);
  return b;
}

// Builds 0.7 s of the summed partials times 0.13. It uses no noise, so it is const and identical
// on every call.
std::optional<ClickSounds::Buffer> ClickSounds::makeBell() const {
  const double sampleRate = core_.engineRate();
  const auto n = static_cast<uint32_t>(std::trunc(sampleRate * 0.7));
  if (n == 0) return std::nullopt;
  auto b = PCMBuffer::make(AudioFormat::mono(sampleRate), n);
  if (!b) return std::nullopt;
  float* x = b->channel(0);
  for (uint32_t i = 0; i < n; ++i) {
    const double t = i / sampleRate;
    double sum = 0;
    for (const auto& p : kBellPartials) sum += p.amp * std::exp(-t / p.tau) * std::sin(2 * std::numbers::pi * p.freq * t);
    x[i] = static_cast<float>(0.13 * sum);
  }
  b->setFrameLength(n);
  return b;
}

// With neither a user sample nor a normal click, subBuffer keeps its previous value.
void ClickSounds::rebuildSub(double subVolume) {
  if (baseSample) {
    subBuffer = scaledCopy(*baseSample, static_cast<float>(subVolume * 0.88));
  } else if (clickNormal) {
    subBuffer = scaledCopy(*clickNormal, static_cast<float>(subVolume));
  }
}

void ClickSounds::loadSound(const std::string& clickPath, const std::string& accentPath, double subVolume) {
  const double rate = core_.engineRate();
  const auto click = clickPath.empty() ? std::nullopt : loadAndConvert(clickPath, rate);
  if (!click) {
    loadedNormal.reset();
    loadedAccent.reset();
    loadedStrong.reset();
    baseSample.reset();
    rebuildSub(subVolume);
    return;
  }
  baseSample = click;
  const auto accent = accentPath.empty() ? std::nullopt : loadAndConvert(accentPath, rate);
  // With an accent sample, the three levels are the click, the accent at 0.9 gain and the accent
  // at full gain. Without one, they are pitched copies of the click at 1.0, 1.18 and 1.4 with
  // gains 0.88, 0.94 and 1.0.
  if (accent) {
    loadedNormal = *click;
    loadedAccent = scaledCopy(*accent, 0.9f);
    loadedStrong = *accent;
  } else {
    loadedNormal = pitchedCopy(*click, 1.0, 0.88f);
    loadedAccent = pitchedCopy(*click, 1.18, 0.94f);
    loadedStrong = pitchedCopy(*click, 1.4, 1.0f);
  }
  rebuildSub(subVolume);
}

// Loaded samples win over synthesized ones. A subdivision ignores level; 2 and 3 pick accent and
// strong, and any other level, including 0 or a negative one, picks the normal click.
std::optional<ClickSounds::Buffer> ClickSounds::clickBuffer(int64_t level, bool isSubdivision) const {
  const auto pick = [](const std::optional<Buffer>& loaded, const std::optional<Buffer>& synthesized) {
    return loaded ? loaded : synthesized;
  };
  if (isSubdivision) return pick(subBuffer, clickSub);
  switch (level) {
    case 2:
      return pick(loadedAccent, clickAccent);
    case 3:
      return pick(loadedStrong, clickStrong);
    default:
      return pick(loadedNormal, clickNormal);
  }
}
