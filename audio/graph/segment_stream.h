#pragma once
// A file segment on its way from disk to a player: a ring of decoded blocks
// that a prefetch thread fills ahead of the device thread, which only copies
// out of it. Positions count frames from the segment's first frame. When the
// data for a position has not arrived, the device thread plays silence for
// it and counts the frames, so a slow disk never moves the track off the
// clock; the filler then skips ahead to where the device thread has got to.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "audio/files/audio_file_reader.h"
#include "audio/graph/audio_node.h"
#include "audio/pcm_buffer.h"

namespace audio {

class SegmentStream {
 public:
  static constexpr uint32_t kBlockFrames = 2048;
  static constexpr size_t kBlocks = 24;  // about a second at 48 kHz

  SegmentStream(std::shared_ptr<AudioFileReader> reader, int64_t startFrame, uint32_t frames);

  int64_t length() const noexcept { return length_; }

  // Filler side (one thread at a time: the prefetcher serialises it). Reads
  // until the ring is full, the segment is read or `maxBlocks` blocks are in;
  // answers whether it read anything.
  bool fill(size_t maxBlocks = kBlocks);

  // Device thread: adds frames [position, position + count) of the segment to
  // `out` from frame `offset`; frames that have not arrived stay silent and
  // are answered.
  uint32_t mixInto(const AudioBus& out, uint32_t offset, int64_t position, uint32_t count) noexcept;
  // Device thread (or the control thread while nothing renders): the player
  // is done with the stream; the prefetcher frees it later.
  void finish() noexcept { finished_.store(true, std::memory_order_release); }
  bool finished() const noexcept { return finished_.load(std::memory_order_acquire); }

 private:
  struct Block {
    std::shared_ptr<PCMBuffer> data;
    int64_t position = 0;
    uint32_t frames = 0;
  };

  void mixBlock(const AudioBus& out, uint32_t offset, const Block& b, uint32_t from, uint32_t count) const noexcept;

  std::shared_ptr<AudioFileReader> reader_;
  int64_t first_;
  int64_t length_;
  std::vector<Block> blocks_;
  alignas(64) std::atomic<size_t> head_{0};  // blocks filled (filler)
  alignas(64) std::atomic<size_t> tail_{0};  // blocks consumed (device thread)
  std::atomic<int64_t> playhead_{0};         // where the device thread reads next
  int64_t nextRead_ = 0;                     // filler only
  std::atomic<bool> finished_{false};
};

// The one prefetch thread of the process. It keeps every live stream's ring
// topped up and frees the streams that players have finished with. It lives
// for the whole process, because device threads may hold streams until exit.
class SegmentPrefetcher {
 public:
  static SegmentPrefetcher& shared();

  // Reads the head of the stream on the calling thread, so that a start a few
  // milliseconds ahead never waits for the prefetch thread, then hands the
  // stream over.
  void add(std::shared_ptr<SegmentStream> stream, size_t headBlocks);
  // One pass over every stream on the calling thread (tests stepping a
  // manual device faster than real time keep the rings full with it).
  void pump();
  size_t liveStreams();

 private:
  SegmentPrefetcher();
  void run();
  void pumpLocked();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<std::shared_ptr<SegmentStream>> streams_;
  std::thread thread_;
};

}  // namespace audio
