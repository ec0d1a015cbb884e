/*
 * Carries one file segment from disk to the device thread through a fixed ring of decoded blocks,
 * and runs the one prefetch thread that feeds every live ring. fill() writes a block and then
 * publishes it by advancing head_. mixInto() adds blocks into the bus, advances tail_ and stores
 * playhead_ so that the filler can skip what is already late. The prefetcher holds each stream
 * under one mutex until finish() marks it.
 */
#include "audio/graph/segment_stream.h"

#include <algorithm>
#include <chrono>

namespace audio {

namespace {
constexpr auto kPrefetchPeriod = std::chrono::milliseconds(5);
}  // namespace

SegmentStream::SegmentStream(std::shared_ptr<AudioFileReader> reader, int64_t startFrame, uint32_t frames)
    : reader_(std::move(reader)), first_(startFrame), length_(frames), blocks_(kBlocks) {
  const AudioFormat format = reader_->processingFormat();
  for (auto& b : blocks_) b.data = PCMBuffer::make(format, kBlockFrames);
}

bool SegmentStream::fill(size_t maxBlocks) {
  bool didRead = false;
  for (size_t n = 0; n < maxBlocks && !finished(); ++n) {
    const size_t head = head_.load(std::memory_order_relaxed);
    // head_ and tail_ only grow, so their difference is the number of filled blocks; at the ring's
    // size no slot is free.
    if (head - tail_.load(std::memory_order_acquire) >= blocks_.size()) break;
    // Frames the device thread has already passed are not worth reading.
    nextRead_ = std::max(nextRead_, playhead_.load(std::memory_order_acquire));
    if (nextRead_ >= length_) break;
    Block& b = blocks_[head % blocks_.size()];
    if (!b.data) break;
    const int64_t at = first_ + nextRead_;
    // Seeks only when the reader is not already at the wanted frame, as after a skip; blocks that
    // follow one another read straight on.
    if (reader_->framePosition() != at && !reader_->seek(at)) break;
    const auto want = static_cast<uint32_t>(std::min<int64_t>(kBlockFrames, length_ - nextRead_));
    const int64_t got = reader_->read(*b.data, want);
    if (got <= 0) {
      nextRead_ = length_;  // a file shorter than it claimed, or unreadable: the rest stays silent
      break;
    }
    b.position = nextRead_;
    b.frames = static_cast<uint32_t>(got);
    nextRead_ += got;
    // The release store comes after the block's data, position and frames are written, so the
    // device thread never sees a half-filled block.
    head_.store(head + 1, std::memory_order_release);
    didRead = true;
  }
  return didRead;
}

void SegmentStream::mixBlock(const AudioBus& out, uint32_t offset, const Block& b, uint32_t from,
                             uint32_t count) const noexcept {
  const uint32_t channels = b.data->format().channels;
  for (uint32_t c = 0; c < out.channelCount; ++c) {
    // Output channels beyond the block's repeat its last channel (mono into both); frames are
    // added, so several streams can sum into one bus.
    const float* src = b.data->channel(std::min(c, channels - 1)) + from;
    float* dst = out.channels[c] + offset;
    for (uint32_t i = 0; i < count; ++i) dst[i] += src[i];
  }
}

uint32_t SegmentStream::mixInto(const AudioBus& out, uint32_t offset, int64_t position, uint32_t count) noexcept {
  uint32_t missed = 0;
  while (count > 0) {
    const size_t tail = tail_.load(std::memory_order_relaxed);
    if (tail == head_.load(std::memory_order_acquire)) {
      missed += count;
      position += count;
      break;
    }
    const Block& b = blocks_[tail % blocks_.size()];
    const int64_t end = b.position + b.frames;
    if (end <= position) {  // already past: drop it
      tail_.store(tail + 1, std::memory_order_release);
      continue;
    }
    if (b.position > position) {  // a gap the filler skipped over
      const auto gap = static_cast<uint32_t>(std::min<int64_t>(b.position - position, count));
      missed += gap;
      position += gap;
      offset += gap;
      count -= gap;
      continue;
    }
    // Example: a block at 2048 with 2048 frames, position 3000 and count 512 give n = 512 from
    // block frame 952; 3512 is short of the end at 4096, so the block stays for the next call.
    const auto n = static_cast<uint32_t>(std::min<int64_t>(end - position, count));
    mixBlock(out, offset, b, static_cast<uint32_t>(position - b.position), n);
    position += n;
    offset += n;
    count -= n;
    if (position >= end) tail_.store(tail + 1, std::memory_order_release);
  }
  // Stored even when frames were missed, so the next fill() starts at the device thread's position
  // rather than behind it.
  playhead_.store(position, std::memory_order_release);
  return missed;
}

SegmentPrefetcher& SegmentPrefetcher::shared() {
  static SegmentPrefetcher* instance = new SegmentPrefetcher();  // never destroyed: see the header
  return *instance;
}

SegmentPrefetcher::SegmentPrefetcher() {
  thread_ = std::thread([this] { run(); });
  thread_.detach();
}

void SegmentPrefetcher::add(std::shared_ptr<SegmentStream> stream, size_t headBlocks) {
  std::lock_guard lock(mutex_);
  // Filling under the lock keeps this read from overlapping the prefetch thread's, as fill()
  // requires.
  stream->fill(headBlocks);
  streams_.push_back(std::move(stream));
  wake_.notify_one();
}

void SegmentPrefetcher::pump() {
  std::lock_guard lock(mutex_);
  pumpLocked();
}

size_t SegmentPrefetcher::liveStreams() {
  std::lock_guard lock(mutex_);
  return streams_.size();
}

void SegmentPrefetcher::pumpLocked() {
  std::erase_if(streams_, [](const auto& s) { return s->finished(); });
  for (const auto& s : streams_) s->fill();
}

void SegmentPrefetcher::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    pumpLocked();
    // wait_for lets go of the mutex while it sleeps, so add() and pump() can run in between.
    wake_.wait_for(lock, kPrefetchPeriod);
  }
}

}  // namespace audio
