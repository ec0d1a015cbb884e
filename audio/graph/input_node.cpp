/*
 * Carries device input to a tap block. On the device thread, capture copies each block of frames
 * into a sample ring and pushes a chunk header that describes it. A delivery thread, started by
 * startDelivery, wakes on notify or every poll period, pops the chunks and cuts them into buffers
 * of the tap's size. Each buffer is stamped with the engine frame and host time of its first
 * frame. tapMutex_ keeps tap installs and removals from racing delivery. stopDelivery ends the
 * thread and empties both rings, so nothing carries into the next run.
 */
#include "audio/graph/input_node.h"

#include <algorithm>
#include <chrono>

namespace audio {

namespace {
constexpr size_t kRingFrames = 1 << 17;  // ≈2.7 s at 48 kHz
constexpr size_t kChunkCapacity = 1024;
constexpr auto kPollPeriod = std::chrono::milliseconds(2);
}  // namespace

InputNode::InputNode() : chunks_(kChunkCapacity) {}

InputNode::~InputNode() { stopDelivery(); }

void InputNode::setFormat(AudioFormat format) {
  format_ = format;
  // The ring is sized in samples, not frames: kRingFrames frames of every channel. At least one
  // channel is assumed, so a zero-channel format still gets a ring.
  samples_.reset(kRingFrames * std::max<uint32_t>(format.channels, 1));
}

void InputNode::installTap(uint32_t bus, uint32_t bufferSize, std::optional<AudioFormat>, TapBlock block) {
  // Calls for another bus, calls with no block and calls with a zero buffer size are ignored. The
  // requested format is never used.
  if (bus != 0 || !block || bufferSize == 0) return;
  std::lock_guard lock(tapMutex_);
  block_ = std::move(block);
  bufferSize_ = bufferSize;
  // A partly filled buffer from the previous tap is dropped, so the new block only receives
  // buffers of its own size.
  pending_.reset();
  tapInstalled_.store(true, std::memory_order_release);
}

void InputNode::removeTap(uint32_t bus) {
  if (bus != 0) return;
  tapInstalled_.store(false, std::memory_order_release);
  if (thread_.joinable() && std::this_thread::get_id() == thread_.get_id()) {
    block_ = nullptr;  // called from inside the block: the lock is ours already
    return;
  }
  std::lock_guard lock(tapMutex_);
  block_ = nullptr;
  pending_.reset();
}

void InputNode::capture(HostTime hostTime, int64_t engineFrame, const float* const* in, uint32_t channels,
                        uint32_t frames) noexcept {
  const int64_t firstFrame = capturedFrames_;
  // Frames are counted even when no tap listens or the ring is full. This lets a later chunk's
  // firstFrame reveal the frames that were dropped.
  capturedFrames_ += frames;
  if (!capturing_.load(std::memory_order_acquire) || !tapInstalled_.load(std::memory_order_acquire)) return;
  const uint32_t ch = format_.channels;
  if (ch == 0 || frames == 0) return;
  const size_t needed = static_cast<size_t>(frames) * ch;
  // When either ring lacks room, the whole block is dropped and counted once as an overrun;
  // nothing is ever partly written.
  if (samples_.writable() < needed || chunks_.full()) {
    overruns_.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  const size_t write = samples_.writeIndex();
  for (uint32_t f = 0; f < frames; ++f) {
    // Format channels that the device does not supply are filled with silence. Device channels
    // beyond format_.channels are ignored.
    for (uint32_t c = 0; c < ch; ++c) samples_.at(write + static_cast<size_t>(f) * ch + c) = c < channels ? in[c][f] : 0.0f;
  }
  // Samples first, then the header that lets the reader take them.
  samples_.commit(needed);
  Chunk chunk{hostTime, engineFrame, firstFrame, frames};
  chunks_.push(std::move(chunk));
}

void InputNode::startDelivery() {
  std::lock_guard lock(threadMutex_);
  if (thread_.joinable()) return;
  stopping_ = false;
  // Input frame numbering restarts at zero for each run.
  capturedFrames_ = 0;
  capturing_.store(true, std::memory_order_release);
  thread_ = std::thread([this] { deliveryLoop(); });
}

void InputNode::stopDelivery() {
  {
    std::lock_guard lock(threadMutex_);
    if (!thread_.joinable()) return;
    stopping_ = true;
  }
  capturing_.store(false, std::memory_order_release);
  wake_.notify_all();
  // Joining from the delivery thread itself would wait on itself, for example when a tap block
  // stops the engine, so the thread is detached instead.
  if (std::this_thread::get_id() == thread_.get_id()) {
    thread_.detach();
  } else {
    thread_.join();
  }
  // Whatever the device left in the ring belongs to the next run.
  Chunk c;
  while (chunks_.pop(c)) {
  }
  samples_.discardAll();
  std::lock_guard lock(tapMutex_);
  pending_.reset();
}

void InputNode::deliveryLoop() {
  std::unique_lock lock(threadMutex_);
  while (!stopping_) {
    lock.unlock();
    Chunk chunk;
    while (chunks_.pop(chunk)) deliverChunk(chunk);
    lock.lock();
    wake_.wait_for(lock, kPollPeriod);
  }
}

// Cuts the chunk into tap buffers; each buffer is stamped with the engine
// frame and host time of its first frame.
void InputNode::deliverChunk(const Chunk& chunk) {
  const uint32_t ch = format_.channels;
  interleaved_.resize(static_cast<size_t>(chunk.frames) * ch);
  samples_.read(interleaved_.data(), interleaved_.size());
  std::lock_guard lock(tapMutex_);
  const double rate = format_.sampleRate;
  // Frames lost to an overrun leave a gap: a buffer never spans it.
  if (pending_ && pendingStartSample_ + pending_->frameLength() != chunk.firstFrame) pending_.reset();
  uint32_t done = 0;
  while (done < chunk.frames) {
    if (!block_) break;
    if (!pending_) {
      pending_ = PCMBuffer::make(format_, bufferSize_);
      if (!pending_) break;
      pendingStartSample_ = chunk.firstFrame + done;
      pendingStartEngineFrame_ = chunk.engineFrame + done;
      // The buffer's host time is the chunk's host time moved forward by done / rate seconds. Its
      // engine frame is the chunk's engine frame plus done.
      pendingStartHost_ = platform::HostClock::offset(chunk.hostTime, done / rate);
    }
    const uint32_t have = pending_->frameLength();
    // With bufferSize 512, 300 frames already held and 1024 frames left in the chunk, 212 are
    // taken to complete the buffer. The rest start the next buffer.
    const uint32_t take = std::min(bufferSize_ - have, chunk.frames - done);
    for (uint32_t c = 0; c < ch; ++c) {
      float* dst = pending_->channel(c) + have;
      for (uint32_t f = 0; f < take; ++f) dst[f] = interleaved_[static_cast<size_t>(done + f) * ch + c];
    }
    pending_->setFrameLength(have + take);
    done += take;
    if (pending_->frameLength() == bufferSize_) {
      auto full = std::move(pending_);
      const TapBlock block = block_;  // the block may remove its own tap
      block(*full, AudioTime::make(pendingStartEngineFrame_, pendingStartHost_, rate));
    }
  }
}

}  // namespace audio
