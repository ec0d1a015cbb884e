/*
 * Moves buffer references off the renderer through a single-producer ring and frees them on other
 * threads: release() pushes, drain() pops and resets under drainMutex_ so only one consumer pops
 * at a time, and an optional housekeeping thread drains every five milliseconds until stopped.
 */
#include "audio/graph/release_queue.h"

#include <chrono>
#include <new>

namespace audio {

namespace {
constexpr size_t kCapacity = 16384;
constexpr auto kHousekeepingPeriod = std::chrono::milliseconds(5);
}  // namespace

ReleaseQueue::ReleaseQueue() : ring_(kCapacity) {}

// Stopping the thread first makes this call the ring's only consumer for the last drain.
ReleaseQueue::~ReleaseQueue() {
  stopHousekeeping();
  drain();
}

void ReleaseQueue::release(BufferRef&& buffer) noexcept {
  if (!buffer) return;
  if (ring_.push(std::move(buffer))) return;
  // Full ring: keep the reference alive forever instead of freeing here.
  alignas(BufferRef) static thread_local unsigned char parking[sizeof(BufferRef)];
  new (parking) BufferRef(std::move(buffer));
  parked_.fetch_add(1, std::memory_order_relaxed);
}

void ReleaseQueue::drain() {
  std::lock_guard lock(drainMutex_);
  BufferRef b;
  while (ring_.pop(b)) b.reset();
}

void ReleaseQueue::startHousekeeping() {
  std::lock_guard lock(threadMutex_);
  if (thread_.joinable()) return;
  stopping_ = false;
  thread_ = std::thread([this] {
    std::unique_lock lock(threadMutex_);
    while (!stopping_) {
      wake_.wait_for(lock, kHousekeepingPeriod);
      // Unlocked while draining, so stopHousekeeping can set stopping_ meanwhile.
      lock.unlock();
      drain();
      lock.lock();
    }
  });
}

void ReleaseQueue::stopHousekeeping() {
  {
    std::lock_guard lock(threadMutex_);
    if (!thread_.joinable()) return;
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

}  // namespace audio
