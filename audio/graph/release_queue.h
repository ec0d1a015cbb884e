#pragma once
// Buffers that the device thread is done with travel here and are freed on a
// housekeeping thread, so the device thread never frees memory.

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "audio/pcm_buffer.h"
#include "audio/spsc_ring.h"

namespace audio {

class ReleaseQueue {
 public:
  ReleaseQueue();
  ~ReleaseQueue();

  // Renderer thread (one at a time). Never frees: when the ring is full the
  // reference is parked for good rather than dropped.
  void release(BufferRef&& buffer) noexcept;

  // Frees what has arrived; any thread but the renderer's.
  void drain();
  // The housekeeping thread drains on its own while it runs.
  void startHousekeeping();
  void stopHousekeeping();

  uint64_t parkedCount() const noexcept { return parked_.load(std::memory_order_relaxed); }

 private:
  SpscRing<BufferRef> ring_;
  std::mutex drainMutex_;
  std::mutex threadMutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;
  std::atomic<uint64_t> parked_{0};
};

}  // namespace audio
