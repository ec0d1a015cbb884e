/*
 * Creates PCM buffers through make(), which reports an invalid format or a failed allocation as
 * nullptr rather than as an exception.
 */
#include "audio/pcm_buffer.h"

#include <new>

namespace audio {

PCMBuffer::PCMBuffer(AudioFormat format, uint32_t capacity)
    : format_(format), capacity_(capacity), data_(static_cast<size_t>(capacity) * format.channels, 0.0f) {}

std::shared_ptr<PCMBuffer> PCMBuffer::make(AudioFormat format, uint32_t frameCapacity) {
  if (!format.valid()) return nullptr;
  try {
    return std::shared_ptr<PCMBuffer>(new PCMBuffer(format, frameCapacity));
  } catch (const std::bad_alloc&) {
    return nullptr;
  } catch (const std::length_error&) {
    return nullptr;
  }
}

}  // namespace audio
