#pragma once
// Sample formats. Every buffer in the engine is 32-bit float, non-interleaved.

#include <cmath>
#include <cstdint>

namespace audio {

struct AudioFormat {
  double sampleRate = 0;
  uint32_t channels = 0;

  // A rate must be finite: the resampler never returns from an infinite one.
  bool valid() const noexcept { return sampleRate > 0 && std::isfinite(sampleRate) && channels > 0 && channels <= 64; }
  bool operator==(const AudioFormat&) const = default;

  static AudioFormat mono(double rate) noexcept { return {rate, 1}; }
  static AudioFormat stereo(double rate) noexcept { return {rate, 2}; }
};

}  // namespace audio
