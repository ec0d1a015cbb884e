#pragma once
// 16-bit PCM files on libsndfile, in the container's own byte order or, in
// CAF, the one asked for.
// Samples beyond full scale clip instead of wrapping.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio/files/encoded_file_writer.h"

namespace audio {

enum class Pcm16Container { Wav, Aiff, Caf };

class Pcm16FileWriter final : public EncodedFileWriter {
 public:
  static std::unique_ptr<Pcm16FileWriter> create(const std::string& path, Pcm16Container container,
                                                 AudioFormat format, std::optional<ByteOrder> order = std::nullopt);
  ~Pcm16FileWriter() override;

  bool write(const PCMBuffer& buffer) override;
  bool close() override;

 private:
  Pcm16FileWriter(void* file, AudioFormat format);

  void* file_;  // SNDFILE*
  AudioFormat format_;
  std::optional<bool> closed_;
  std::vector<float> interleaved_;
};

}  // namespace audio
