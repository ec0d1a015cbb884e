/*
 * Plays scheduled audio. Control-thread calls take producer_ and push commands onto one ring, and
 * the device thread drains that ring in beginCycle before rendering. Render-side state (voices,
 * the untimed queue, segments, renderStart_) is therefore touched only there, or in resetForStop
 * while no device thread runs. Buffers given up on the device thread go back through the engine
 * context's release queue. Timed items land on an engine frame, either from a host time or from a
 * player time, which counts frames since play began. Untimed buffers play back to back.
 */
#include "audio/graph/player_node.h"

#include <algorithm>
#include <cmath>

#include "audio/graph/engine_context.h"
#include "audio/graph/segment_stream.h"

namespace audio {

namespace {

constexpr size_t kCommandCapacity = 1024;
// Blocks read on the scheduling thread: covers the shortest start lead the
// callers use (20 ms) many times over without waiting for the prefetcher.
constexpr size_t kSegmentHeadBlocks = 4;

// Adds frames [from, from + count) of `buffer` into `out` at `offset`;
// a mono buffer feeds every output channel.
void mixInto(const AudioBus& out, uint32_t offset, const PCMBuffer& buffer, uint32_t from, uint32_t count) noexcept {
  const uint32_t bufferChannels = buffer.format().channels;
  for (uint32_t c = 0; c < out.channelCount; ++c) {
    // Output channels past the buffer's last channel reuse that last channel, so a mono buffer
    // feeds every channel.
    const float* src = buffer.channel(std::min(c, bufferChannels - 1)) + from;
    float* dst = out.channels[c] + offset;
    for (uint32_t i = 0; i < count; ++i) dst[i] += src[i];
  }
}

}  // namespace

PlayerNode::PlayerNode() : commands_(kCommandCapacity) {}

// No device thread renders a node that is being destroyed: its engine holds it.
PlayerNode::~PlayerNode() {
  // Pending segment commands and active segments are finished here, so their streams are ended.
  Command c;
  while (commands_.pop(c)) {
    if (c.segment) c.segment->finish();
  }
  for (auto& v : segments_) {
    if (v.stream) v.stream->finish();
  }
}

void PlayerNode::play() {
  std::lock_guard lock(producer_);
  // A second play while playing does nothing, so the start frame never moves.
  if (playing_.load(std::memory_order_relaxed)) return;
  // The timeline starts with the next cycle: the one after the last render.
  int64_t start = kUnknown;
  if (context() && context()->running()) {
    // For example, a last render at sampleTime 96000 with 512 frames gives start 96512. While the
    // engine is stopped, start stays kUnknown and apply fixes it at the first cycle.
    if (const auto stamp = context()->lastRender()) start = stamp->sampleTime + stamp->frames;
  }
  // The start frame is published before the command is queued, so time conversions work before the
  // device thread sees the play.
  startFrame_.store(start, std::memory_order_release);
  playing_.store(true, std::memory_order_release);
  Command c;
  c.kind = Command::Kind::Play;
  c.startFrame = start;
  commands_.push(std::move(c));
}

void PlayerNode::stop() {
  std::lock_guard lock(producer_);
  playing_.store(false, std::memory_order_release);
  startFrame_.store(kUnknown, std::memory_order_release);
  Command c;
  c.kind = Command::Kind::Stop;
  commands_.push(std::move(c));
}

void PlayerNode::scheduleBuffer(BufferRef buffer, std::optional<AudioTime> at, bool loops) {
  if (!buffer) return;
  std::lock_guard lock(producer_);
  Command c;
  c.kind = Command::Kind::Schedule;
  c.buffer = std::move(buffer);
  c.at = at;
  c.loops = loops;
  // A host-timed item keeps the cycle that was current when it was scheduled; frameForHost maps
  // its host time on that cycle's line.
  if (at && at->hostValid) c.reference = currentStamp();
  commands_.push(std::move(c));
}

void PlayerNode::scheduleSegment(std::shared_ptr<AudioFileReader> file, int64_t startFrame, uint32_t frames,
                                 std::optional<AudioTime> at) {
  if (!file || frames == 0 || startFrame < 0) return;
  auto stream = std::make_shared<SegmentStream>(std::move(file), startFrame, frames);
  SegmentStream* raw = stream.get();
  // The shared_ptr is moved into the prefetcher; the node keeps only the raw pointer. Every path
  // that drops a segment calls finish(), including the full-ring case below.
  SegmentPrefetcher::shared().add(std::move(stream), kSegmentHeadBlocks);
  std::lock_guard lock(producer_);
  Command c;
  c.kind = Command::Kind::ScheduleSegment;
  c.at = at;
  c.segment = raw;
  if (at && at->hostValid) c.reference = currentStamp();
  if (!commands_.push(std::move(c))) raw->finish();
}

std::optional<AudioTime> PlayerNode::playerTimeForNodeTime(const AudioTime& nodeTime) const {
  if (!isPlaying() || !nodeTime.sampleValid) return std::nullopt;
  const int64_t start = startFrame_.load(std::memory_order_acquire);
  if (start == kUnknown) return std::nullopt;
  AudioTime t = nodeTime;
  // For example, with start 96512, node time 100000 gives player time 3488.
  t.sampleTime = nodeTime.sampleTime - start;
  return t;
}

std::optional<AudioTime> PlayerNode::nodeTimeForPlayerTime(const AudioTime& playerTime) const {
  if (!isPlaying() || !playerTime.sampleValid || !context()) return std::nullopt;
  const int64_t start = startFrame_.load(std::memory_order_acquire);
  const auto stamp = context()->lastRender();
  if (start == kUnknown || !stamp) return std::nullopt;
  const double rate = context()->sampleRate();
  const int64_t sample = playerTime.sampleTime + start;
  // For example, player time 0 with start 96512 and a last render at 96000 at 48 kHz lands 512 /
  // 48000 s, about 10.7 ms, after that render's host time.
  const double seconds = static_cast<double>(sample - stamp->sampleTime) / rate;
  return AudioTime::make(sample, platform::HostClock::offset(stamp->hostTime, seconds), rate);
}

std::optional<RenderStamp> PlayerNode::currentStamp() const noexcept {
  if (!context() || !context()->running()) return std::nullopt;
  return context()->lastRender();
}

// A host time scheduled from the clock of one cycle is placed by that
// cycle's frame-to-host line: if the backend's line moves before the player
// takes the item (a server clock that was re-anchored), the item still lands
// on the frame its scheduler meant.
int64_t PlayerNode::frameForHost(const Command& c, const RenderCycle& cycle) const noexcept {
  // Without a reference (the engine was not running at scheduling), the current cycle's anchor is
  // used.
  if (!c.reference) return cycle.sampleForHost(c.at->hostTime);
  // Frames and host time come from the scheduling cycle; the rate comes from the current one.
  const RenderCycle scheduledBy{c.reference->sampleTime, c.reference->hostTime, cycle.sampleRate, c.reference->frames};
  return scheduledBy.sampleForHost(c.at->hostTime);
}

void PlayerNode::beginCycle(const RenderCycle& cycle) noexcept {
  Command c;
  while (commands_.pop(c)) apply(c, cycle);
}

void PlayerNode::apply(Command& c, const RenderCycle& cycle) noexcept {
  switch (c.kind) {
    case Command::Kind::Play:
      if (renderPlaying_) break;
      renderPlaying_ = true;
      if (c.startFrame != kUnknown) {
        renderStart_ = c.startFrame;  // the control side published it already
      } else {
        // A play issued while the engine was stopped starts the timeline at the first cycle that
        // takes it. That frame is then published for the control side.
        renderStart_ = cycle.sampleTime;
        startFrame_.store(renderStart_, std::memory_order_release);
      }
      break;
    case Command::Kind::Stop:
      renderPlaying_ = false;
      dropAll();
      break;
    case Command::Kind::Schedule:
      if (!c.at) {
        // When the untimed queue is full, the new buffer is released and never plays.
        if (untimedCount_ == untimed_.size()) {
          releaseBuffer(c.buffer);
          break;
        }
        // The queue is a ring: slot = (head + count) modulo capacity.
        untimed_[(untimedHead_ + untimedCount_++) % untimed_.size()] = Untimed{std::move(c.buffer), c.loops};
      } else if (c.at->hostValid) {
        addVoice(std::move(c.buffer), frameForHost(c, cycle));
      } else if (renderPlaying_) {
        // A player time is offset by the start frame. For example, sampleTime 4800 with
        // renderStart_ 96512 plays at engine frame 101312.
        addVoice(std::move(c.buffer), c.at->sampleTime + renderStart_);
      } else {
        releaseBuffer(c.buffer);  // a player time needs a running timeline
      }
      break;
    case Command::Kind::ScheduleSegment:
      if (!c.at) {
        // kUnknown leaves the start open; renderSegments fixes it at the first frame it renders.
        addSegment(c.segment, kUnknown);
      } else if (c.at->hostValid) {
        addSegment(c.segment, frameForHost(c, cycle));
      } else if (renderPlaying_) {
        addSegment(c.segment, c.at->sampleTime + renderStart_);
      } else {
        c.segment->finish();
      }
      c.segment = nullptr;
      break;
  }
  c.buffer = nullptr;  // moved-from already; never frees here
}

void PlayerNode::addVoice(BufferRef&& buffer, int64_t start) noexcept {
  Voice* slot = nullptr;
  for (auto& v : voices_) {
    if (!v.buffer) {
      slot = &v;
      break;
    }
  }
  if (!slot) {  // full: the oldest item gives way
    // When every slot is taken, the voice with the earliest start is evicted and its buffer
    // released.
    slot = &*std::min_element(voices_.begin(), voices_.end(),
                              [](const Voice& a, const Voice& b) { return a.start < b.start; });
    releaseBuffer(slot->buffer);
  }
  slot->buffer = std::move(buffer);
  slot->start = start;
}

void PlayerNode::addSegment(SegmentStream* stream, int64_t start) noexcept {
  SegmentVoice* slot = nullptr;
  for (auto& v : segments_) {
    if (!v.stream) {
      slot = &v;
      break;
    }
  }
  if (!slot) {
    slot = &*std::min_element(segments_.begin(), segments_.end(),
                              [](const SegmentVoice& a, const SegmentVoice& b) { return a.start < b.start; });
    finishSegment(*slot);
  }
  *slot = SegmentVoice{stream, start};
}

void PlayerNode::finishSegment(SegmentVoice& v) noexcept {
  if (!v.stream) return;
  v.stream->finish();
  v = SegmentVoice{};
}

void PlayerNode::releaseBuffer(BufferRef& b) noexcept {
  if (!b) return;
  if (context()) {
    context()->release(std::move(b));
  } else {
    b.reset();  // never attached, so no device thread can be here
  }
  b = nullptr;
}

void PlayerNode::dropAll() noexcept {
  for (auto& v : voices_) releaseBuffer(v.buffer);
  for (auto& u : untimed_) releaseBuffer(u.buffer);
  for (auto& v : segments_) finishSegment(v);
  untimedHead_ = 0;
  untimedCount_ = 0;
  // untimedStart_ returns to kUnknown, so the next untimed item starts wherever it first renders.
  untimedStart_ = kUnknown;
}

void PlayerNode::render(const RenderCycle& cycle, RenderInputs&, const AudioBus& out) noexcept {
  out.clear();
  // While not playing, the output is silence and queued items wait; they are not dropped.
  if (!renderPlaying_) return;
  renderTimed(cycle.sampleTime, out);
  renderUntimed(cycle.sampleTime, out);
  renderSegments(cycle.sampleTime, out);
}

void PlayerNode::renderSegments(int64_t first, const AudioBus& out) noexcept {
  // Frames before play's start frame are skipped, not delayed.
  const int64_t begin = std::max(first, renderStart_);
  const int64_t end = first + out.frames;
  for (auto& v : segments_) {
    if (!v.stream) continue;
    if (v.start == kUnknown) v.start = begin;
    if (v.start >= end) continue;
    const int64_t length = v.stream->length();
    const int64_t from = std::max(begin, v.start);
    const int64_t pos = from - v.start;
    if (pos < length && from < end) {
      const int64_t count = std::min(length - pos, end - from);
      const uint32_t missed = v.stream->mixInto(out, static_cast<uint32_t>(from - first), pos,
                                                static_cast<uint32_t>(count));
      if (missed > 0) missed_.fetch_add(missed, std::memory_order_relaxed);
    }
    // The segment ends once its last frame falls inside this block.
    if (v.start + length <= end) finishSegment(v);
  }
}

void PlayerNode::renderTimed(int64_t first, const AudioBus& out) noexcept {
  const int64_t begin = std::max(first, renderStart_);
  const int64_t end = first + out.frames;
  for (auto& v : voices_) {
    if (!v.buffer || v.start >= end) continue;
    // For example, a block at 1000 with 512 frames and a voice starting at 1200 with length 1000
    // mixes 312 frames at offset 200. The next two blocks continue from pos 312; the voice is
    // released in the block ending at 2536.
    const int64_t length = v.buffer->frameLength();
    const int64_t from = std::max(begin, v.start);
    const int64_t pos = from - v.start;
    if (pos < length && from < end) {
      const int64_t count = std::min(length - pos, end - from);
      mixInto(out, static_cast<uint32_t>(from - first), *v.buffer, static_cast<uint32_t>(pos),
              static_cast<uint32_t>(count));
    }
    if (v.start + length <= end) releaseBuffer(v.buffer);
  }
}

void PlayerNode::renderUntimed(int64_t first, const AudioBus& out) noexcept {
  if (untimedCount_ == 0) return;
  const int64_t end = first + out.frames;
  // The first untimed item starts at the first rendered frame at or after the play start.
  if (untimedStart_ == kUnknown) untimedStart_ = std::max(first, renderStart_);
  int64_t cursor = std::max(first, untimedStart_);
  while (untimedCount_ > 0 && cursor < end) {
    Untimed& item = untimed_[untimedHead_];
    const int64_t length = item.buffer->frameLength();
    if (length > 0) {
      const int64_t elapsed = cursor - untimedStart_;
      // A looping item wraps: length 300 and elapsed 700 give pos 100. A looping head never
      // leaves, so later items wait behind it until stop.
      const int64_t pos = item.loops ? elapsed % length : elapsed;
      if (pos < length) {
        const int64_t count = std::min(length - pos, end - cursor);
        mixInto(out, static_cast<uint32_t>(cursor - first), *item.buffer, static_cast<uint32_t>(pos),
                static_cast<uint32_t>(count));
        cursor += count;
        // A non-looping item that runs past this block stays at the head. One that ends exactly
        // here falls through and is released.
        if (item.loops || pos + count < length) continue;
      }
    }
    untimedStart_ += length;  // the next item follows without a gap
    releaseBuffer(item.buffer);
    untimedHead_ = (untimedHead_ + 1) % untimed_.size();
    --untimedCount_;
  }
}

void PlayerNode::resetForStop() {
  // producer_ blocks control pushes while the ring is emptied. Buffers are reset directly, since
  // no device thread is rendering.
  std::lock_guard lock(producer_);
  Command c;
  while (commands_.pop(c)) {
    c.buffer.reset();
    if (c.segment) c.segment->finish();
  }
  renderPlaying_ = false;
  for (auto& v : voices_) v.buffer.reset();
  for (auto& v : segments_) finishSegment(v);
  for (auto& u : untimed_) u.buffer.reset();
  untimedHead_ = 0;
  untimedCount_ = 0;
  untimedStart_ = kUnknown;
  playing_.store(false, std::memory_order_release);
  // Clearing playing_ and startFrame_ makes both time conversions answer none until the next play.
  startFrame_.store(kUnknown, std::memory_order_release);
}

}  // namespace audio
