/*
 * Decodes a whole audio file into one float vector per channel at the device rate, then plays it
 * block by block in a loop. load does all the reading and conversion; fill only copies and
 * advances position_.
 */
#include "audio/devices/looped_input.h"

#include <algorithm>

#include "audio/dsp/audio_converter.h"
#include "audio/files/audio_file_reader.h"

namespace audio {
namespace {
constexpr uint32_t kReadFrames = 1 << 16;
}  // namespace

std::unique_ptr<LoopedInput> LoopedInput::load(const std::string& path, double deviceRate) {
  const auto reader = AudioFileReader::open(path);
  // Lengths above UINT32_MAX are refused because the buffers count frames in 32 bits.
  if (!reader || reader->length() <= 0 || reader->length() > UINT32_MAX) return nullptr;
  const AudioFormat fileFormat = reader->processingFormat();
  auto whole = PCMBuffer::make(fileFormat, static_cast<uint32_t>(reader->length()));
  auto chunk = PCMBuffer::make(fileFormat, kReadFrames);
  if (!whole || !chunk) return nullptr;
  uint32_t filled = 0;
  for (int64_t got; (got = reader->read(*chunk, kReadFrames)) > 0;) {
    // Frames read beyond the stated length are cut off at the buffer's capacity.
    const auto n = std::min<uint32_t>(static_cast<uint32_t>(got), whole->frameCapacity() - filled);
    for (uint32_t c = 0; c < fileFormat.channels; ++c) std::copy_n(chunk->channel(c), n, whole->channel(c) + filled);
    filled += n;
  }
  whole->setFrameLength(filled);
  std::shared_ptr<PCMBuffer> atRate = whole;
  if (fileFormat.sampleRate != deviceRate) {
    const auto converter = AudioConverter::make(fileFormat, AudioFormat{deviceRate, fileFormat.channels});
    atRate = converter ? converter->convert(*whole) : nullptr;
  }
  if (!atRate || atRate->frameLength() == 0) return nullptr;
  auto input = std::make_unique<LoopedInput>();
  input->length_ = atRate->frameLength();
  for (uint32_t c = 0; c < fileFormat.channels; ++c)
    input->channels_.emplace_back(atRate->channel(c), atRate->channel(c) + atRate->frameLength());
  return input;
}

void LoopedInput::fill(float* const* out, uint32_t count, uint32_t frames) noexcept {
  if (channels_.empty()) return;
  int64_t at = position_;
  for (uint32_t done = 0; done < frames;) {
    // Copies up to the end of the file, then wraps. With length 1000, position 900 and 256 frames:
    // 100 frames from 900, then 156 from 0, leaving position at 156.
    const auto n = static_cast<uint32_t>(std::min<int64_t>(frames - done, length_ - at));
    for (uint32_t c = 0; c < count; ++c) {
      // Channels past the file's count repeat its last one.
      const auto& source = channels_[std::min<size_t>(c, channels_.size() - 1)];
      std::copy_n(source.data() + at, n, out[c] + done);
    }
    done += n;
    at = (at + n) % length_;
  }
  position_ = at;
}

}  // namespace audio
