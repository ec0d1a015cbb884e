#pragma once
// The engine's last render time, written by the device thread once per cycle
// and read from any thread (seqlock: the writer never waits).

#include <atomic>
#include <cstdint>
#include <optional>

#include "audio/audio_time.h"

namespace audio {

struct RenderStamp {
  int64_t sampleTime = 0;  // engine frame of the cycle's first frame
  HostTime hostTime = 0;   // host time of that frame
  uint32_t frames = 0;     // frames in the cycle
};

class RenderClock {
 public:
  void publish(const RenderStamp& s) noexcept {
    const uint32_t seq = seq_.load(std::memory_order_relaxed);
    seq_.store(seq + 1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    sample_.store(s.sampleTime, std::memory_order_relaxed);
    host_.store(s.hostTime, std::memory_order_relaxed);
    frames_.store(s.frames, std::memory_order_relaxed);
    valid_.store(true, std::memory_order_relaxed);
    seq_.store(seq + 2, std::memory_order_release);
  }

  void invalidate() noexcept {
    const uint32_t seq = seq_.load(std::memory_order_relaxed);
    seq_.store(seq + 1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    valid_.store(false, std::memory_order_relaxed);
    seq_.store(seq + 2, std::memory_order_release);
  }

  std::optional<RenderStamp> read() const noexcept {
    for (;;) {
      const uint32_t before = seq_.load(std::memory_order_acquire);
      if (before & 1u) continue;
      RenderStamp s{sample_.load(std::memory_order_relaxed), host_.load(std::memory_order_relaxed),
                    frames_.load(std::memory_order_relaxed)};
      const bool valid = valid_.load(std::memory_order_relaxed);
      std::atomic_thread_fence(std::memory_order_acquire);
      if (seq_.load(std::memory_order_relaxed) == before) {
        if (!valid) return std::nullopt;
        return s;
      }
    }
  }

 private:
  std::atomic<uint32_t> seq_{0};
  std::atomic<int64_t> sample_{0};
  std::atomic<HostTime> host_{0};
  std::atomic<uint32_t> frames_{0};
  std::atomic<bool> valid_{false};
};

}  // namespace audio
