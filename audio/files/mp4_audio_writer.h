#pragma once
// Apple Lossless (16-bit) or AAC in an MPEG-4 family file, on FFmpeg's
// encoders and muxers. Frames are re-blocked to the encoder's frame size; the
// file's index is written by close(), so only a true close() means a
// playable file.

#include <memory>
#include <optional>
#include <string>

#include "audio/files/encoded_file_writer.h"

namespace audio {

enum class Mp4Flavour {
  AppleAudio,  // brand "M4A "
  Mpeg4,
  QuickTime,
};

class Mp4AudioWriter final : public EncodedFileWriter {
 public:
  static std::unique_ptr<Mp4AudioWriter> create(const std::string& path, Mp4Flavour flavour,
                                                const EncodedFileSettings& settings);
  // Whether the codec's encoder takes frames at `sampleRate` (create() fails
  // for one it does not).
  static bool encodesAtRate(EncodedCodec codec, double sampleRate);
  ~Mp4AudioWriter() override;

  bool write(const PCMBuffer& buffer) override;
  bool close() override;

 private:
  struct State;
  explicit Mp4AudioWriter(std::unique_ptr<State> state);

  std::unique_ptr<State> state_;
  std::optional<bool> closed_;
};

}  // namespace audio
