/*
 * Builds and reshapes PCM buffers: silent and decoded mono buffers at a given rate, and
 * gain-scaled or pitch-shifted copies of a source. The copies keep the source's format and channel
 * count. When allocation fails, the copy functions hand back the source itself, while the
 * optional-returning makers give none.
 */
#include "modules/quenlow-audio/core/sound_buffers.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "audio/dsp/onset_frame.h"
#include "audio/files/whole_file.h"

using audio::AudioFormat;
using audio::BufferRef;
using audio::PCMBuffer;

namespace {
// Files longer than this are refused rather than allocated.
constexpr int64_t kMaxDecodedFrames = int64_t{1} << 31;
}  // namespace

std::optional<BufferRef> makeSilentBuffer(double seconds, double sampleRate) {
  // The frame count is truncated and never below one: 0.5 s at 44100 Hz gives 22050 frames, and 0
  // s still gives 1.
  const double frames = std::max(std::trunc(seconds * sampleRate), 1.0);
  auto b = PCMBuffer::make(AudioFormat::mono(sampleRate), static_cast<uint32_t>(frames));
  if (!b) return std::nullopt;
  // The length is set to the full capacity, so the whole buffer counts as content and plays as
  // silence.
  b->setFrameLength(b->frameCapacity());
  return b;
}

std::optional<BufferRef> loadAndConvert(const std::string& path, double sampleRate) {
  auto decoded = audio::readWholeFile(path, AudioFormat::mono(sampleRate), kMaxDecodedFrames);
  if (!decoded) return std::nullopt;
  return decoded;
}

BufferRef scaledCopy(const BufferRef& source, float gain) {
  const uint32_t frames = source->frameLength();
  // The capacity is at least 1, so an empty source still gets a buffer, whose length is then set
  // to 0.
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

int64_t detectOnset(const BufferRef& buffer) { return audio::onsetFrame(buffer->channel(0), buffer->frameLength()); }

BufferRef pitchedCopy(const BufferRef& source, double pitch, float gain) {
  const uint32_t length = source->frameLength();
  if (length == 0) return source;
  // A NaN pitch leaves the speed unchanged, and pitches below 0.01 are raised to 0.01.
  const double ratio = std::isnan(pitch) ? 1.0 : std::max(pitch, 0.01);
  // A 1000-frame source at ratio 2 gives 500 frames, and at ratio 0.5 gives 2000.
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
      // Output frame j reads source position j·ratio, blending frames k and k+1, both capped at
      // the last frame. For example, ratio 1.5 and j = 3 give p = 4.5, k = 4, k2 = 5 and weight
      // 0.5.
      const uint32_t k = std::min(static_cast<uint32_t>(std::trunc(p)), length - 1);
      const uint32_t k2 = std::min(k + 1, length - 1);
      const auto weight = static_cast<float>(p - k);
      out[j] = gain * (in[k] + (in[k2] - in[k]) * weight);
    }
  }
  copy->setFrameLength(frames);
  return copy;
}
