#pragma once
// Writes 16-bit integer PCM files in the container that the path's
// extension names (WAV, CAF, AIFF). Buffers are handed over as float,
// non-interleaved frames; samples beyond full scale clip instead of wrapping.
// By default samples are little-endian. The file is made under a temporary
// name beside the path and renamed over it as soon as its header is
// written: whatever stood at the path (a file, a symbolic link) is replaced,
// never written through; a folder, FIFO, socket or device there is refused.
// The header is brought up to date after every write, so a process killed
// mid-take leaves a readable file holding everything written so far.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio/audio_format.h"
#include "audio/files/encoded_file_writer.h"
#include "audio/pcm_buffer.h"

namespace audio {

enum class PcmContainer { Wav, Caf, Aiff };

// The container an extension names (case-insensitive); none for any other
// extension, or none at all.
std::optional<PcmContainer> pcmContainerForPath(const std::string& path);

enum class PcmByteOrder {
  Little,     // AIFF becomes AIFF-C 'sowt', CAF 'lpcm' with the little-endian flag
  Big,        // AIFF becomes AIFF-C 'twos', WAV a RIFX file
  Container,  // the container's own: WAV little-endian, AIFF (plain) and CAF big-endian
};

struct PcmFileOptions {
  PcmByteOrder byteOrder = PcmByteOrder::Little;
  // Keeps the stated length current, so a crash loses at most the block in flight.
  bool headerAfterEveryWrite = true;
};

class AudioFileWriter final : public EncodedFileWriter {
 public:
  // Replaces any file or link at `path`. nullptr when the extension names no
  // container written here, the format is invalid, the path is refused or
  // the file cannot be made.
  static std::unique_ptr<AudioFileWriter> create(const std::string& path, AudioFormat format,
                                                 PcmFileOptions options = {});
  ~AudioFileWriter() override;
  AudioFileWriter(const AudioFileWriter&) = delete;
  AudioFileWriter& operator=(const AudioFileWriter&) = delete;

  // The form in which buffers are written: float, non-interleaved, at the
  // file's rate and channel count.
  const AudioFormat& processingFormat() const noexcept { return format_; }

  // Writes the buffer's frames; false when it is not in the processing
  // format or not every frame reached the file.
  bool write(const PCMBuffer& buffer) override;
  // Writes `frames` frames starting at `offset` of the buffer.
  bool write(const PCMBuffer& buffer, uint32_t offset, uint32_t frames);

  // Finalises the header. False when the file could not be completed; later
  // calls answer the first result.
  bool close() override;

 private:
  AudioFileWriter(void* file, AudioFormat format);

  void* file_;  // SNDFILE*
  AudioFormat format_;
  std::optional<bool> closed_;
  std::vector<float> interleaved_;
};

}  // namespace audio
