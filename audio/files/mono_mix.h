#pragma once
// A file's frames mixed to one channel for analysis: channels summed in
// order and scaled by 1 ÷ channel count, read block by block so only the
// mono signal is ever held whole.

#include <algorithm>
#include <cstdint>
#include <new>
#include <optional>
#include <vector>

#include "audio/files/audio_file_reader.h"
#include "audio/pcm_buffer.h"

namespace audio {

// Up to `count` frames from the reader's position; fewer at the file's end.
// None on a read error or when the memory cannot be had.
inline std::optional<std::vector<float>> readMonoMix(AudioFileReader& reader, size_t count) {
  constexpr uint32_t kReadBlock = 65536;
  const AudioFormat format = reader.processingFormat();
  const auto block = PCMBuffer::make(format, kReadBlock);
  if (!block) return std::nullopt;
  std::vector<float> mono;
  try {
    mono.reserve(count);
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
  const float scale = 1.0f / static_cast<float>(format.channels);
  while (mono.size() < count) {
    const int64_t got = reader.read(*block, static_cast<uint32_t>(std::min<size_t>(kReadBlock, count - mono.size())));
    if (got < 0) return std::nullopt;
    if (got == 0) break;
    for (int64_t i = 0; i < got; ++i) {
      float sum = block->channel(0)[i];
      for (uint32_t c = 1; c < format.channels; ++c) sum += block->channel(c)[i];
      mono.push_back(format.channels == 1 ? sum : sum * scale);
    }
  }
  return mono;
}

}  // namespace audio
