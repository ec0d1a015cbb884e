#pragma once
// Reads local audio files as float, non-interleaved frames at the file's own
// rate and channel count. Lengths and positions count the frames the file
// holds: encoder priming and padding are never visible.

#include <cstdint>
#include <memory>
#include <string>

#include "audio/audio_format.h"
#include "audio/pcm_buffer.h"

namespace audio {

// Describes the stored encoding, for logs and for callers that keep the
// source's depth. Names are the decoding library's own.
struct FileFormatInfo {
  std::string container;
  std::string codec;
  uint32_t bitsPerSample = 0;  // 0 for lossy codecs
};

// One reader is used by one thread at a time; readers share nothing, so
// different readers may run on different threads.
class AudioFileReader {
 public:
  // Accepts a path or a "file://" URL (percent-encoded); any other scheme,
  // a missing or non-regular file, or a file no decoder accepts gives
  // nullptr. Each reader holds its own open descriptor for its lifetime, so
  // it keeps reading even after the path is removed or replaced.
  static std::shared_ptr<AudioFileReader> open(const std::string& pathOrFileUrl);

  virtual ~AudioFileReader() = default;

  virtual AudioFormat processingFormat() const = 0;
  virtual const FileFormatInfo& fileFormatInfo() const = 0;
  virtual int64_t length() const = 0;
  virtual int64_t framePosition() const = 0;

  // Moves the read position to `frame` (0 … length()). False, with the
  // position unchanged, when the frame is out of range or the file cannot
  // seek; after any other failure the position is undefined until the next
  // successful seek.
  virtual bool seek(int64_t frame) = 0;

  // Reads up to min(frames, into.frameCapacity()) frames into `into` from
  // its frame 0 and sets its frame length. Returns the frames read, 0 at the
  // end of the file, or -1 on a decoding error or when `into` is not in the
  // processing format (frame length 0 then).
  virtual int64_t read(PCMBuffer& into, uint32_t frames) = 0;
};

}  // namespace audio
