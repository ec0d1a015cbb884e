#pragma once
// A player of shared buffers on the engine's timeline.
//  1. play() starts the player's timeline at the next cycle's first frame;
//     player time = engine frame − start frame; absent before the first
//     render and while stopped.
//  2. stop() drops every pending and sounding item; an engine stop stops
//     every player.
//  3. An untimed item plays after the previous untimed item, or now; a
//     looping item repeats until the player stops.
//  4. Timed items start at their exact engine frame and overlapping items are
//     mixed (up to kMaxVoices, the oldest dropped). Frames already past are
//     skipped: a late item plays its remaining tail, a wholly past one is
//     dropped.
//  5. Volume is applied at the mixer input.
// File segments stream from disk through a SegmentStream each; they follow
// rule 4 as timed items do, and a segment without a time starts with the
// first frame the player renders after it arrives.

#include <array>
#include <atomic>
#include <cstdint>
#include <limits>
#include <mutex>
#include <optional>

#include "audio/graph/audio_node.h"
#include "audio/files/audio_file_reader.h"
#include "audio/pcm_buffer.h"
#include "audio/graph/render_clock.h"
#include "audio/spsc_ring.h"

namespace audio {

class SegmentStream;

class PlayerNode : public AudioNode {
 public:
  static constexpr size_t kMaxVoices = 64;
  static constexpr size_t kMaxSegments = 4;

  PlayerNode();
  ~PlayerNode() override;

  void play();
  void stop();
  bool isPlaying() const noexcept { return playing_.load(std::memory_order_acquire); }

  // `at` is a host time, or a sample time on the player's timeline.
  void scheduleBuffer(BufferRef buffer, std::optional<AudioTime> at = std::nullopt, bool loops = false);
  // Frames [startFrame, startFrame + frames) of the file, read ahead on the
  // prefetch thread; only the head is read on the calling thread. The reader
  // must not be used elsewhere while the segment plays.
  void scheduleSegment(std::shared_ptr<AudioFileReader> file, int64_t startFrame, uint32_t frames,
                       std::optional<AudioTime> at = std::nullopt);
  // Segment frames that played as silence because the disk fell behind.
  uint64_t missedSegmentFrames() const noexcept { return missed_.load(std::memory_order_relaxed); }

  std::optional<AudioTime> playerTimeForNodeTime(const AudioTime& nodeTime) const;
  std::optional<AudioTime> nodeTimeForPlayerTime(const AudioTime& playerTime) const;

 protected:
  void beginCycle(const RenderCycle& cycle) noexcept override;
  void render(const RenderCycle& cycle, RenderInputs& inputs, const AudioBus& out) noexcept override;
  void resetForStop() override;

 private:
  static constexpr int64_t kUnknown = std::numeric_limits<int64_t>::min();

  struct Command {
    enum class Kind { Play, Stop, Schedule, ScheduleSegment } kind = Kind::Play;
    BufferRef buffer;
    std::optional<AudioTime> at;
    bool loops = false;
    int64_t startFrame = kUnknown;
    SegmentStream* segment = nullptr;  // owned by the prefetcher until finished
    // The engine's last render when a host time was scheduled: the time was
    // computed against that cycle's clock (see frameForHost).
    std::optional<RenderStamp> reference;
  };
  struct SegmentVoice {
    SegmentStream* stream = nullptr;
    int64_t start = kUnknown;  // engine frame of the segment's first frame; kUnknown: the next render
  };
  struct Voice {
    BufferRef buffer;
    int64_t start = 0;  // engine frame of the buffer's first frame
  };
  struct Untimed {
    BufferRef buffer;
    bool loops = false;
  };

  void apply(Command& c, const RenderCycle& cycle) noexcept;
  int64_t frameForHost(const Command& c, const RenderCycle& cycle) const noexcept;
  std::optional<RenderStamp> currentStamp() const noexcept;
  void addVoice(BufferRef&& buffer, int64_t start) noexcept;
  void dropAll() noexcept;
  // Both render out.frames frames starting at engine frame `first`.
  void renderTimed(int64_t first, const AudioBus& out) noexcept;
  void renderUntimed(int64_t first, const AudioBus& out) noexcept;
  void renderSegments(int64_t first, const AudioBus& out) noexcept;
  void addSegment(SegmentStream* stream, int64_t start) noexcept;
  void finishSegment(SegmentVoice& v) noexcept;
  void releaseBuffer(BufferRef& b) noexcept;

  // Control side.
  std::mutex producer_;
  SpscRing<Command> commands_;
  std::atomic<bool> playing_{false};
  std::atomic<int64_t> startFrame_{kUnknown};

  // Render side (device thread, or the control thread while no device runs).
  bool renderPlaying_ = false;
  int64_t renderStart_ = 0;
  std::array<Voice, kMaxVoices> voices_{};
  std::array<Untimed, kMaxVoices> untimed_{};
  std::array<SegmentVoice, kMaxSegments> segments_{};
  std::atomic<uint64_t> missed_{0};
  size_t untimedHead_ = 0;
  size_t untimedCount_ = 0;
  int64_t untimedStart_ = kUnknown;  // engine frame where the front untimed item starts
};

}  // namespace audio
