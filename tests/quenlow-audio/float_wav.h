#pragma once
// WAV files of test signals, without gtest so that the benchmarks' tools use
// them too. Float files store the samples as given: no dither, so silence and
// levels are exact.

#include <sndfile.h>

#include <string>
#include <vector>

namespace zvtest {

// Interleaved frames of `channels` channels in a WAV of the libsndfile
// subtype `subtype`; 16-bit files store round(x × 32768), clipped, never wrapped.
inline bool writeWavFrames(const std::string& path, const std::vector<float>& interleaved, int channels, double rate,
                           int subtype = SF_FORMAT_FLOAT) {
  if (channels <= 0) return false;
  SF_INFO info{};
  info.samplerate = static_cast<int>(rate);
  info.channels = channels;
  info.format = SF_FORMAT_WAV | subtype;
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  if (!f) return false;
  sf_command(f, SFC_SET_CLIPPING, nullptr, SF_TRUE);
  const auto frames = static_cast<sf_count_t>(interleaved.size() / static_cast<size_t>(channels));
  const bool ok = sf_writef_float(f, interleaved.data(), frames) == frames;
  return sf_close(f) == 0 && ok;
}

// A mono float WAV.
inline bool writeFloatWav(const std::string& path, const std::vector<float>& x, double rate) {
  return writeWavFrames(path, x, 1, rate);
}

}  // namespace zvtest
