#pragma once
// A block of 32-bit float, non-interleaved samples with a capacity and a
// frame length (the valid frames). Buffers handed to players are shared and
// never changed after they are made.

#include <cstdint>
#include <memory>
#include <vector>

#include "audio/audio_format.h"

namespace audio {

class PCMBuffer {
 public:
  // nullptr when the format is invalid or the memory cannot be had.
  static std::shared_ptr<PCMBuffer> make(AudioFormat format, uint32_t frameCapacity);

  const AudioFormat& format() const noexcept { return format_; }
  uint32_t frameCapacity() const noexcept { return capacity_; }
  uint32_t frameLength() const noexcept { return length_; }
  void setFrameLength(uint32_t frames) noexcept { length_ = frames < capacity_ ? frames : capacity_; }

  float* channel(uint32_t c) noexcept { return data_.data() + static_cast<size_t>(c) * capacity_; }
  const float* channel(uint32_t c) const noexcept { return data_.data() + static_cast<size_t>(c) * capacity_; }

 private:
  PCMBuffer(AudioFormat format, uint32_t capacity);
  AudioFormat format_;
  uint32_t capacity_;
  uint32_t length_ = 0;
  std::vector<float> data_;
};

using BufferRef = std::shared_ptr<const PCMBuffer>;

}  // namespace audio
