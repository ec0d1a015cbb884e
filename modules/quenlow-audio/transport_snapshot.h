#pragma once
// The transport fields that the audio input thread reads to place a take on
// the timeline, published by the state queue as one consistent snapshot
// (seqlock: the writer never waits, a reader retries while a write is under
// way). The fields are 25 bytes, beyond what one lock-free atomic holds.

#include <atomic>
#include <cstdint>

#include "platform/host_clock.h"

struct TransportSnapshot {
  double rate = 1.0;
  bool playing = false;
  double seekSec = 0;
  platform::HostTime startHost = 0;
  bool operator==(const TransportSnapshot&) const = default;
};

class TransportSnapshotCell {
 public:
  // One writer: the state queue.
  void publish(const TransportSnapshot& s) noexcept {
    const uint32_t seq = seq_.load(std::memory_order_relaxed);
    seq_.store(seq + 1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    rate_.store(s.rate, std::memory_order_relaxed);
    playing_.store(s.playing, std::memory_order_relaxed);
    seekSec_.store(s.seekSec, std::memory_order_relaxed);
    startHost_.store(s.startHost, std::memory_order_relaxed);
    seq_.store(seq + 2, std::memory_order_release);
  }

  TransportSnapshot read() const noexcept {
    for (;;) {
      const uint32_t before = seq_.load(std::memory_order_acquire);
      if (before & 1u) continue;
      const TransportSnapshot s{rate_.load(std::memory_order_relaxed), playing_.load(std::memory_order_relaxed),
                                seekSec_.load(std::memory_order_relaxed), startHost_.load(std::memory_order_relaxed)};
      std::atomic_thread_fence(std::memory_order_acquire);
      if (seq_.load(std::memory_order_relaxed) == before) return s;
    }
  }

 private:
  std::atomic<uint32_t> seq_{0};
  std::atomic<double> rate_{1.0};
  std::atomic<bool> playing_{false};
  std::atomic<double> seekSec_{0};
  std::atomic<platform::HostTime> startHost_{0};
};
