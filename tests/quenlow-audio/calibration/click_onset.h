#pragma once
// Where the onset rule places the start of a click buffer: the first of the
// unbroken run of samples above a quarter of the peak that leads up to it.
// Tests compute their expected latencies from the click the module plays.

#include <cmath>
#include <cstdint>

#include "audio/pcm_buffer.h"

namespace zvtest {

inline int64_t clickOnsetFrame(const audio::PCMBuffer& click) {
  const float* x = click.channel(0);
  size_t loudest = 0;
  for (size_t i = 0; i < click.frameLength(); ++i) {
    if (std::fabs(x[i]) > std::fabs(x[loudest])) loudest = i;
  }
  size_t onset = loudest;
  while (onset >= 1 && std::fabs(x[onset - 1]) > 0.25f * std::fabs(x[loudest])) --onset;
  return static_cast<int64_t>(onset);
}

}  // namespace zvtest
