#pragma once
// Mono 32-bit float WAV files of test signals: no dither, so silence and
// levels are exact.

#include <sndfile.h>

#include <string>
#include <vector>

namespace zvtest {

inline bool writeFloatWav(const std::string& path, const std::vector<float>& x, double rate) {
  SF_INFO info{};
  info.samplerate = static_cast<int>(rate);
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  if (!f) return false;
  const bool ok = sf_writef_float(f, x.data(), static_cast<sf_count_t>(x.size())) == static_cast<sf_count_t>(x.size());
  return sf_close(f) == 0 && ok;
}

}  // namespace zvtest
