#pragma once
// A bounded single-producer, single-consumer ring. push and pop never lock or
// allocate, so either end may sit on the device thread. Elements are moved in
// and out; a popped slot is left holding a moved-from value (an empty
// shared_ptr, for instance), so nothing is freed by the consumer.

#include <atomic>
#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

namespace audio {

template <class T>
class SpscRing {
 public:
  explicit SpscRing(size_t capacity) : slots_(roundUp(capacity + 1)), mask_(slots_.size() - 1) {}

  bool push(T&& value) noexcept {
    const size_t head = head_.load(std::memory_order_relaxed);
    const size_t next = (head + 1) & mask_;
    if (next == tail_.load(std::memory_order_acquire)) return false;
    slots_[head] = std::move(value);
    head_.store(next, std::memory_order_release);
    return true;
  }

  bool pop(T& out) noexcept {
    const size_t tail = tail_.load(std::memory_order_relaxed);
    if (tail == head_.load(std::memory_order_acquire)) return false;
    out = std::move(slots_[tail]);
    tail_.store((tail + 1) & mask_, std::memory_order_release);
    return true;
  }

  bool empty() const noexcept {
    return tail_.load(std::memory_order_acquire) == head_.load(std::memory_order_acquire);
  }
  // Producer side: true when a push would fail now.
  bool full() const noexcept {
    return ((head_.load(std::memory_order_relaxed) + 1) & mask_) == tail_.load(std::memory_order_acquire);
  }
  size_t capacity() const noexcept { return mask_; }

 private:
  static size_t roundUp(size_t n) {
    size_t p = 2;
    while (p < n) p <<= 1;
    return p;
  }
  std::vector<T> slots_;
  size_t mask_;
  alignas(64) std::atomic<size_t> head_{0};
  alignas(64) std::atomic<size_t> tail_{0};
};

}  // namespace audio
