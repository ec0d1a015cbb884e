#pragma once
// Files and readers for the file-analysis tests: WAVs written here from
// planar samples, a reader that fails at a chosen block, and Base64 decoding
// of peak data.

#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "audio/files/audio_file_reader.h"
#include "platform/base64.h"
#include "tests/audio/files/faulty_reader.h"
#include "tests/quenlow-audio/module_rig.h"

namespace zvtest {

using Planar = std::vector<std::vector<float>>;

inline std::string analysisPath(const std::string& name) {
  return ::testing::TempDir() + "/zv-analysis-" + std::to_string(::getpid()) + "-" + name;
}

// `format` is a libsndfile subtype; 16-bit files store round(x × 32768).
inline std::string writeWav(const std::string& name, double rate, const Planar& channels,
                            int format = SF_FORMAT_FLOAT) {
  const std::string path = analysisPath(name);
  SF_INFO info{};
  info.samplerate = static_cast<int>(rate);
  info.channels = static_cast<int>(channels.size());
  info.format = SF_FORMAT_WAV | format;
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  EXPECT_NE(f, nullptr) << sf_strerror(nullptr);
  if (!f) return path;
  // Float data is stored as given; 16-bit data rounds, never wraps.
  sf_command(f, SFC_SET_CLIPPING, nullptr, SF_TRUE);
  const size_t frames = channels.empty() ? 0 : channels[0].size();
  std::vector<float> interleaved(frames * channels.size());
  for (size_t i = 0; i < frames; ++i)
    for (size_t c = 0; c < channels.size(); ++c) interleaved[i * channels.size() + c] = channels[c][i];
  sf_writef_float(f, interleaved.data(), static_cast<sf_count_t>(frames));
  sf_close(f);
  return path;
}

inline std::string writeMonoWav(const std::string& name, double rate, const std::vector<float>& x,
                                int format = SF_FORMAT_FLOAT) {
  return writeWav(name, rate, Planar{x}, format);
}

using audio::testing::FaultyReader;

// Empty for text that is not strict standard Base64.
inline std::string base64Decoded(const std::string& text) { return platform::base64Decode(text).value_or(""); }

}  // namespace zvtest
