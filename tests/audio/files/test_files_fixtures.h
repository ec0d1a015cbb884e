#pragma once
// Fixture files for the reader and converter tests, written by the encoding
// libraries themselves into a private temporary folder.

#include <cstdint>
#include <string>
#include <vector>

namespace audio::testing {

using Planar = std::vector<std::vector<float>>;

// A folder removed with its contents when the fixture goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// A rising chirp (no two lags look alike, so a misplaced start shows) at
// half scale, quantised to 16 bits so 16-bit lossless files store it
// exactly. Channel c is shifted by c × 1000 frames.
Planar chirp(uint32_t channels, uint32_t frames, double rate);

// Each returns false when the encoder is missing or writing fails.
bool writeWithSndfile(const std::string& path, int sndfileFormat, double rate, const Planar& signal);
bool writeMp3(const std::string& path, int rate, const Planar& signal);      // LAME, CBR 192, Info tag
bool hasFfmpegEncoder(const std::string& name);

// FFmpeg encoder ("aac", "alac") into a muxer ("ipod" for .m4a, "caf").
bool writeWithFfmpeg(const std::string& path, const std::string& muxer, const std::string& encoder, int rate,
                     const Planar& signal);

}  // namespace audio::testing
