#pragma once
// What an attached node may ask of its engine.

#include <atomic>
#include <optional>

#include "audio/graph/release_queue.h"
#include "audio/graph/render_clock.h"
#include "audio/pcm_buffer.h"

namespace audio {

class EngineContext {
 public:
  double sampleRate() const noexcept { return sampleRate_.load(std::memory_order_relaxed); }
  bool running() const noexcept { return running_.load(std::memory_order_acquire); }
  std::optional<RenderStamp> lastRender() const noexcept { return clock_.read(); }
  // Renderer thread: hands a buffer back for freeing elsewhere.
  void release(BufferRef&& buffer) const noexcept { releases_.release(std::move(buffer)); }

 protected:
  std::atomic<double> sampleRate_{0};
  std::atomic<bool> running_{false};
  RenderClock clock_;
  mutable ReleaseQueue releases_;
};

}  // namespace audio
