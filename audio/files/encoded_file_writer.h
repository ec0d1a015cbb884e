#pragma once
// Writes float, non-interleaved frames as an encoded file whose container
// the path's extension names: WAV, AIFF or CAF hold 16-bit PCM (WAV always
// little-endian, AIFF always big-endian, CAF either); MPEG-4
// (.m4a, .m4b, .mp4) and QuickTime (.mov) hold Apple Lossless or AAC.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "audio/audio_format.h"
#include "audio/pcm_buffer.h"

namespace audio {

enum class EncodedCodec { Pcm16, Alac16, Aac };
enum class ByteOrder { Little, Big };

struct EncodedFileSettings {
  EncodedCodec codec = EncodedCodec::Pcm16;
  AudioFormat format;           // rate and channel count of the file and of the buffers handed over
  int64_t bitRate = 192000;     // AAC only
  // 16-bit PCM in a container that holds either order (CAF); unset, the
  // container's own. WAV and AIFF keep theirs whatever is asked.
  std::optional<ByteOrder> pcmOrder;
};

class EncodedFileWriter {
 public:
  // Replaces any regular file at `path`. nullptr when the extension names no
  // container written here, the container cannot hold the codec, the format
  // is invalid or the file cannot be made.
  static std::unique_ptr<EncodedFileWriter> create(const std::string& path, const EncodedFileSettings& settings);
  virtual ~EncodedFileWriter() = default;

  // All of the buffer's frames; false when it is not in the settings' format
  // or the frames could not be encoded and written.
  virtual bool write(const PCMBuffer& buffer) = 0;
  // Encodes what is still held back and completes the file (header, index).
  // False when the file is unusable; later calls answer the first result.
  virtual bool close() = 0;
};

}  // namespace audio
