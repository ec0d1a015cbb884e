#pragma once
// A whole audio file decoded into one buffer in a chosen format: for short
// sounds (clicks, words, drum hits) that are played from memory.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>

#include "audio/dsp/audio_converter.h"
#include "audio/files/audio_file_reader.h"
#include "audio/pcm_buffer.h"

namespace audio {

// nullptr when the file cannot be opened or decoded, holds no frames, is
// longer than maxFrames, or cannot be converted to `target`.
inline std::shared_ptr<PCMBuffer> readWholeFile(const std::string& pathOrFileUrl, AudioFormat target,
                                                int64_t maxFrames) {
  constexpr uint32_t kReadChunk = 65536;
  const auto reader = AudioFileReader::open(pathOrFileUrl);
  if (!reader) return nullptr;
  const AudioFormat fileFormat = reader->processingFormat();
  const int64_t length = reader->length();
  if (length <= 0 || length > maxFrames) return nullptr;
  auto whole = PCMBuffer::make(fileFormat, static_cast<uint32_t>(length));
  auto chunk = PCMBuffer::make(fileFormat, kReadChunk);
  if (!whole || !chunk) return nullptr;
  uint32_t filled = 0;
  while (filled < whole->frameCapacity()) {
    const int64_t got = reader->read(*chunk, std::min(kReadChunk, whole->frameCapacity() - filled));
    if (got < 0) return nullptr;
    if (got == 0) break;
    for (uint32_t c = 0; c < fileFormat.channels; ++c) std::copy_n(chunk->channel(c), got, whole->channel(c) + filled);
    filled += static_cast<uint32_t>(got);
  }
  if (filled == 0) return nullptr;
  whole->setFrameLength(filled);
  if (fileFormat == target) return whole;
  const auto converter = AudioConverter::make(fileFormat, target);
  return converter ? converter->convert(*whole) : nullptr;
}

}  // namespace audio
