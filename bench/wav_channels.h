#pragma once
// A sound file read whole into one vector per channel, for the evidence
// tools that measure rendered or recorded output.

#include <sndfile.h>

#include <cstddef>
#include <vector>

namespace bench {

struct WavChannels {
  double rate = 0;
  std::vector<std::vector<float>> channels;
};

// False when the file cannot be opened.
inline bool readChannels(const char* path, WavChannels& out) {
  SF_INFO info{};
  SNDFILE* f = sf_open(path, SFM_READ, &info);
  if (!f) return false;
  const auto frames = static_cast<size_t>(info.frames), channels = static_cast<size_t>(info.channels);
  std::vector<float> interleaved(frames * channels);
  sf_readf_float(f, interleaved.data(), info.frames);
  sf_close(f);
  out.rate = info.samplerate;
  out.channels.assign(channels, std::vector<float>(frames));
  for (size_t i = 0; i < frames; ++i)
    for (size_t c = 0; c < channels; ++c) out.channels[c][i] = interleaved[i * channels + c];
  return true;
}

}  // namespace bench
