// The synthesized clicks and bell, the user's click samples, and the buffer
// copies the metronome, count-in and groove build on.

#include <algorithm>
#include <cmath>
#include <numbers>

#include "audio/files/whole_file.h"
#include "modules/quenlow-audio/quenlow_audio_module.h"

using audio::AudioFormat;
using audio::PCMBuffer;

namespace {

// Files longer than this are refused rather than allocated.
constexpr int64_t kMaxDecodedFrames = int64_t{1} << 31;

struct BellPartial {
  double freq, amp, tau;
};
constexpr BellPartial kBellPartials[] = {{330, 0.3, 0.7},   {660, 1.0, 0.6},   {792, 0.7, 0.45},  {990, 0.5, 0.4},
                                         {1320, 0.5, 0.32}, {1650, 0.3, 0.22}, {1980, 0.25, 0.16}, {2772, 0.15, 0.1}};

}  // namespace

std::optional<QuenlowAudioModule::Buffer> QuenlowAudioModule::makeSilentBuffer(double seconds) const {
  const double frames = std::max(std::trunc(seconds * sampleRate), 1.0);
  auto b = PCMBuffer::make(AudioFormat::mono(sampleRate), static_cast<uint32_t>(frames));
  if (!b) return std::nullopt;
  b->setFrameLength(b->frameCapacity());
  return b;
}

std::optional<QuenlowAudioModule::Buffer> QuenlowAudioModule::makeClick(double freq, double decay, double amp) {
  const auto n = static_cast<uint32_t>(std::trunc(sampleRate * 32 / 1000));
  if (n == 0) return std::nullopt;
  auto b = PCMBuffer::make(AudioFormat::mono(sampleRate), n);
  if (!b) return std::nullopt;
  std::uniform_real_distribution<double> uniform(-1.0, 1.0);
  const double sr = sampleRate;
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

std::optional<QuenlowAudioModule::Buffer> QuenlowAudioModule::makeBell() const {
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

void QuenlowAudioModule::rebuildSub() {
  if (baseSample) {
    subBuffer = scaledCopy(*baseSample, static_cast<float>(subVolume * 0.88));
  } else if (clickNormal) {
    subBuffer = scaledCopy(*clickNormal, static_cast<float>(subVolume));
  }
}

void QuenlowAudioModule::loadSound(const std::string& clickPath, const std::string& accentPath) {
  const auto click = clickPath.empty() ? std::nullopt : loadAndConvert(clickPath);
  if (!click) {
    loadedNormal.reset();
    loadedAccent.reset();
    loadedStrong.reset();
    baseSample.reset();
    rebuildSub();
    return;
  }
  baseSample = click;
  const auto accent = accentPath.empty() ? std::nullopt : loadAndConvert(accentPath);
  if (accent) {
    loadedNormal = *click;
    loadedAccent = scaledCopy(*accent, 0.9f);
    loadedStrong = *accent;
  } else {
    loadedNormal = pitchedCopy(*click, 1.0, 0.88f);
    loadedAccent = pitchedCopy(*click, 1.18, 0.94f);
    loadedStrong = pitchedCopy(*click, 1.4, 1.0f);
  }
  rebuildSub();
}

std::optional<QuenlowAudioModule::Buffer> QuenlowAudioModule::loadAndConvert(const std::string& path) const {
  auto decoded = audio::readWholeFile(path, AudioFormat::mono(sampleRate), kMaxDecodedFrames);
  if (!decoded) return std::nullopt;
  return decoded;
}

QuenlowAudioModule::Buffer QuenlowAudioModule::scaledCopy(const Buffer& source, float gain) const {
  const uint32_t frames = source->frameLength();
  auto copy = PCMBuffer::make(source->format(), std::max<uint32_t>(frames, 1));
  if (!copy) return source;
  for (uint32_t c = 0; c < source->format().channels; ++c) {
    const float* in = source->channel(c);
    float* out = copy->channel(c);
    for (uint32_t i = 0; i < frames; ++i) out[i] = in[i] * gain;
  }
  copy->setFrameLength(frames);
  return copy;
}

QuenlowAudioModule::Buffer QuenlowAudioModule::pitchedCopy(const Buffer& source, double pitch, float gain) const {
  const uint32_t length = source->frameLength();
  if (length == 0) return source;
  const double ratio = std::isnan(pitch) ? 1.0 : std::max(pitch, 0.01);
  const double m = std::max(std::trunc(length / ratio), 1.0);
  if (m > static_cast<double>(UINT32_MAX)) return source;
  const auto frames = static_cast<uint32_t>(m);
  auto copy = PCMBuffer::make(source->format(), frames);
  if (!copy) return source;
  for (uint32_t c = 0; c < source->format().channels; ++c) {
    const float* in = source->channel(c);
    float* out = copy->channel(c);
    for (uint32_t j = 0; j < frames; ++j) {
      const double p = ratio * j;
      const uint32_t k = std::min(static_cast<uint32_t>(std::trunc(p)), length - 1);
      const uint32_t k2 = std::min(k + 1, length - 1);
      const auto weight = static_cast<float>(p - k);
      out[j] = gain * (in[k] + (in[k2] - in[k]) * weight);
    }
  }
  copy->setFrameLength(frames);
  return copy;
}

std::optional<QuenlowAudioModule::Buffer> QuenlowAudioModule::clickBuffer(int64_t level, bool isSubdivision) const {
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
