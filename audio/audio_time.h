#pragma once
// A moment on an audio timeline: a sample time, a host time, or both.

#include <cstdint>

#include "platform/host_clock.h"

namespace audio {

using platform::HostTime;

struct AudioTime {
  int64_t sampleTime = 0;
  bool sampleValid = false;
  HostTime hostTime = 0;
  bool hostValid = false;
  double sampleRate = 0;

  static AudioTime fromHost(HostTime h) noexcept { return {0, false, h, true, 0}; }
  static AudioTime fromSample(int64_t s, double rate) noexcept { return {s, true, 0, false, rate}; }
  static AudioTime make(int64_t s, HostTime h, double rate) noexcept { return {s, true, h, true, rate}; }
};

}  // namespace audio
