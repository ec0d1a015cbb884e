#pragma once
// Decoders that hand out interleaved frames: spreading them into a planar
// buffer.

#include <cstdint>

#include "audio/pcm_buffer.h"

namespace audio {

// Frames [0, frames) of `interleaved` (all of `into`'s channels, in order)
// into `into` from its frame `at`.
inline void deinterleaveInto(PCMBuffer& into, int64_t at, const float* interleaved, int64_t frames) {
  const uint32_t channels = into.format().channels;
  for (uint32_t c = 0; c < channels; ++c) {
    float* out = into.channel(c) + at;
    const float* in = interleaved + c;
    for (int64_t i = 0; i < frames; ++i) out[i] = in[i * channels];
  }
}

}  // namespace audio
