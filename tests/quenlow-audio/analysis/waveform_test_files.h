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
#include "tests/quenlow-audio/float_wav.h"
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
  const size_t frames = channels.empty() ? 0 : channels[0].size();
  std::vector<float> interleaved(frames * channels.size());
  for (size_t i = 0; i < frames; ++i)
    for (size_t c = 0; c < channels.size(); ++c) interleaved[i * channels.size() + c] = channels[c][i];
  EXPECT_TRUE(writeWavFrames(path, interleaved, static_cast<int>(channels.size()), rate, format)) << sf_strerror(nullptr);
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
