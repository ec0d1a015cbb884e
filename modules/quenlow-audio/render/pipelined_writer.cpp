/*
 * Moves encoding off the caller's thread: write() copies each block into one of kSlots
 * preallocated buffers and queues its index, while encodeLoop() on its own thread hands queued
 * slots to the inner writer and returns them to the free list. Both deques and both flags are
 * guarded by mutex_, and changed_ wakes both sides on every change. Once any inner write fails,
 * failed_ is set and later blocks are never written. close() must come after the last write(); it
 * drains the queue, joins the thread and closes the inner writer once.
 */
#include "modules/quenlow-audio/render/pipelined_writer.h"

#include <algorithm>

#include "platform/thread_name.h"

std::unique_ptr<PipelinedWriter> PipelinedWriter::start(std::unique_ptr<audio::EncodedFileWriter> inner,
                                                        audio::AudioFormat format, uint32_t maxFrames) {
  // Nothing is started without an inner writer or with any slot missing, so the thread never runs
  // against a partial set.
  if (!inner) return nullptr;
  std::vector<std::shared_ptr<audio::PCMBuffer>> slots;
  for (size_t i = 0; i < kSlots; ++i) {
    auto slot = audio::PCMBuffer::make(format, maxFrames);
    if (!slot) return nullptr;
    slots.push_back(std::move(slot));
  }
  return std::unique_ptr<PipelinedWriter>(new PipelinedWriter(std::move(inner), std::move(slots)));
}

PipelinedWriter::PipelinedWriter(std::unique_ptr<audio::EncodedFileWriter> inner,
                                 std::vector<std::shared_ptr<audio::PCMBuffer>> slots)
    : inner_(std::move(inner)), slots_(std::move(slots)) {
  // Every slot starts free; each index is then in exactly one of free_, queued_ or held by one
  // side.
  for (size_t i = 0; i < slots_.size(); ++i) free_.push_back(i);
  encoder_ = std::thread([this] { encodeLoop(); });
}

PipelinedWriter::~PipelinedWriter() { close(); }

bool PipelinedWriter::write(const audio::PCMBuffer& buffer) {
  std::unique_lock lock(mutex_);
  const audio::PCMBuffer& shape = *slots_.front();
  // All slots share one shape, so the first stands for all: with maxFrames 4096, a 5000-frame
  // block is refused here rather than overrunning a slot.
  if (closed_ || buffer.format() != shape.format() || buffer.frameLength() > shape.frameCapacity()) return false;
  // Blocks while all eight slots are queued or being encoded, which bounds memory.
  changed_.wait(lock, [this] { return failed_ || !free_.empty(); });
  if (failed_) return false;
  const size_t slot = free_.front();
  free_.pop_front();
  // The copy runs unlocked so that the encoder can finish and free other slots meanwhile.
  lock.unlock();
  // The slot belongs to this thread until it is queued.
  audio::PCMBuffer& copy = *slots_[slot];
  for (uint32_t c = 0; c < buffer.format().channels; ++c)
    std::copy_n(buffer.channel(c), buffer.frameLength(), copy.channel(c));
  copy.setFrameLength(buffer.frameLength());
  lock.lock();
  queued_.push_back(slot);
  changed_.notify_all();
  return true;
}

void PipelinedWriter::encodeLoop() {
  platform::detail::nameCurrentThread("Render encode");
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return ending_ || !queued_.empty(); });
    // Blocks still queued when ending_ is set are written before the thread returns.
    if (queued_.empty()) return;  // ending, and everything is written
    const size_t slot = queued_.front();
    queued_.pop_front();
    // After a failure, slots are still taken and freed without writing, so waiting writers wake
    // and see failed_.
    const bool skip = failed_;
    lock.unlock();
    const bool ok = skip || inner_->write(*slots_[slot]);
    lock.lock();
    if (!ok) failed_ = true;
    free_.push_back(slot);
    changed_.notify_all();
  }
}

bool PipelinedWriter::close() {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return *closed_;
    ending_ = true;
    changed_.notify_all();
  }
  // Joining first ensures that the inner writer is not closed while it is still writing.
  encoder_.join();
  // Closed even after a failure, so that the file is not left open.
  const bool innerClosed = inner_->close();
  closed_ = innerClosed && !failed_;
  return *closed_;
}
