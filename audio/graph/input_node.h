#pragma once
// The device input. One tap per bus: captured frames cross from the device
// thread through a lock-free ring to the audio input thread, which hands the
// tap block buffers of the requested size stamped with their first frame's
// place on the engine's timeline (the engine frame that was rendered with it)
// and its host time (the cycle's host time plus offset / rate).

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "audio/graph/audio_node.h"
#include "audio/pcm_buffer.h"
#include "audio/sample_ring.h"
#include "audio/spsc_ring.h"

namespace audio {

using TapBlock = std::function<void(const PCMBuffer& buffer, const AudioTime& when)>;

class InputNode : public AudioNode {
 public:
  InputNode();
  ~InputNode() override;

  // The device's input format; a rate of 0 means there is no input.
  AudioFormat outputFormat(uint32_t bus) const noexcept { return bus == 0 ? format_ : AudioFormat{}; }

  // Only bus 0 exists. A second install on the bus replaces the first.
  void installTap(uint32_t bus, uint32_t bufferSize, std::optional<AudioFormat> format, TapBlock block);
  void removeTap(uint32_t bus);
  bool hasTap() const noexcept { return tapInstalled_.load(std::memory_order_acquire); }
  uint64_t overruns() const noexcept { return overruns_.load(std::memory_order_relaxed); }

 protected:
  void render(const RenderCycle&, RenderInputs&, const AudioBus& out) noexcept override { out.clear(); }

 private:
  friend class AudioEngine;
  struct Chunk {
    HostTime hostTime = 0;
    int64_t engineFrame = 0;  // the engine frame of its first frame
    int64_t firstFrame = 0;   // input frames captured since the engine started
    uint32_t frames = 0;
  };

  // Engine side.
  void setFormat(AudioFormat format);
  void capture(HostTime hostTime, int64_t engineFrame, const float* const* in, uint32_t channels,
               uint32_t frames) noexcept;
  void startDelivery();
  void stopDelivery();

  void deliveryLoop();
  void deliverChunk(const Chunk& chunk);

  AudioFormat format_;
  std::atomic<bool> tapInstalled_{false};
  std::atomic<bool> capturing_{false};
  std::atomic<uint64_t> overruns_{0};

  // Interleaved samples and the chunk headers that describe them.
  SampleRing samples_;
  SpscRing<Chunk> chunks_;

  std::mutex tapMutex_;  // guards the tap block and the buffer under construction
  TapBlock block_;
  uint32_t bufferSize_ = 0;
  std::shared_ptr<PCMBuffer> pending_;
  int64_t pendingStartSample_ = 0;  // input frames, to see gaps
  int64_t pendingStartEngineFrame_ = 0;
  HostTime pendingStartHost_ = 0;
  int64_t capturedFrames_ = 0;  // device thread while running

  std::mutex threadMutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;
  std::vector<float> interleaved_;
};

}  // namespace audio
