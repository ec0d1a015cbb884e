#pragma once
// A bounded single-producer, single-consumer ring of interleaved float
// samples with bulk writes and reads; neither end locks or allocates.

#include <atomic>
#include <cstddef>
#include <vector>

namespace audio {

class SampleRing {
 public:
  explicit SampleRing(size_t capacity = 0) : data_(capacity) {}

  // Not thread-safe: only while neither end is in use.
  void reset(size_t capacity) {
    data_.assign(capacity, 0.0f);
    write_.store(0);
    read_.store(0);
  }

  size_t writable() const noexcept { return data_.size() - (write_.load(std::memory_order_relaxed) - read_.load(std::memory_order_acquire)); }
  size_t readable() const noexcept { return write_.load(std::memory_order_acquire) - read_.load(std::memory_order_relaxed); }

  // Producer: reserve space, fill slots with at(), then commit.
  size_t writeIndex() const noexcept { return write_.load(std::memory_order_relaxed); }
  float& at(size_t index) noexcept { return data_[index % data_.size()]; }
  void commit(size_t count) noexcept { write_.store(write_.load(std::memory_order_relaxed) + count, std::memory_order_release); }

  // Consumer: copies up to count samples out; answers how many.
  size_t read(float* dst, size_t count) noexcept {
    const size_t available = readable();
    if (count > available) count = available;
    const size_t start = read_.load(std::memory_order_relaxed);
    for (size_t i = 0; i < count; ++i) dst[i] = data_[(start + i) % data_.size()];
    read_.store(start + count, std::memory_order_release);
    return count;
  }
  void discardAll() noexcept { read_.store(write_.load(std::memory_order_acquire), std::memory_order_release); }

 private:
  std::vector<float> data_;
  std::atomic<size_t> write_{0};
  std::atomic<size_t> read_{0};
};

}  // namespace audio
