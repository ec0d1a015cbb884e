#pragma once
// The node base of the engine graph. Control threads talk to a node through
// its public interface; the device thread calls the protected render hooks
// through the engine's render plan, and nothing else.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>

#include "audio/audio_format.h"
#include "audio/audio_time.h"

namespace audio {

class EngineContext;
class RenderPlan;

// One block of output frames.
struct RenderCycle {
  int64_t sampleTime = 0;  // engine frame of the block's first frame
  HostTime hostTime = 0;   // host time of that frame
  double sampleRate = 0;
  uint32_t frames = 0;

  // Engine frame at which a host time falls, by this cycle's anchor.
  int64_t sampleForHost(HostTime h) const noexcept;
};

// Non-interleaved frames a node renders into.
struct AudioBus {
  float* const* channels = nullptr;
  uint32_t channelCount = 0;
  uint32_t frames = 0;
  void clear() const noexcept;
};

// A node's view of its inputs during a render.
class RenderInputs {
 public:
  virtual ~RenderInputs() = default;
  virtual uint32_t count() const noexcept = 0;
  // Renders input i into its scratch bus and answers it (frames as asked,
  // at most the plan's maximum). A node that keeps its own timeline for its
  // input (a time-pitch unit) passes the cycle the input should render.
  virtual const AudioBus& pull(uint32_t i, uint32_t frames, const RenderCycle* upstream = nullptr) noexcept = 0;
  // Input i's mixing volume: its node's volume times the volumes of the
  // nodes behind it through single-input effects.
  virtual float volume(uint32_t i) const noexcept = 0;
};

struct GraphError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class AudioNode {
 public:
  virtual ~AudioNode() = default;
  AudioNode(const AudioNode&) = delete;
  AudioNode& operator=(const AudioNode&) = delete;

  // The engine's last render cycle while this node is attached to a running engine.
  std::optional<AudioTime> lastRenderTime() const;

  // Gain applied where this node's signal enters a mixer, also when effects
  // (a time-pitch unit, a reverb) stand between them.
  void setVolume(float v) noexcept { volume_.store(v, std::memory_order_relaxed); }
  float volume() const noexcept { return volume_.load(std::memory_order_relaxed); }

  bool isAttached() const noexcept { return context_ != nullptr; }

 protected:
  AudioNode() = default;
  const EngineContext* context() const noexcept { return context_; }

  // How many inputs the node takes (0 for sources).
  virtual uint32_t maxInputs() const noexcept { return 0; }
  // Device thread, at the start of every cycle, before anything renders.
  virtual void beginCycle(const RenderCycle&) noexcept {}
  // Device thread: fill out.frames frames of `out` (its channel count is the
  // output connection's); `cycle` names the engine frame of the first one.
  virtual void render(const RenderCycle& cycle, RenderInputs& inputs, const AudioBus& out) noexcept = 0;
  // Control thread, while no device thread runs: return to the stopped state.
  virtual void resetForStop() {}
  // Control thread, when the node joins or leaves an engine.
  virtual void didAttach() {}

 private:
  friend class AudioEngine;
  friend class RenderPlan;
  const EngineContext* context_ = nullptr;
  std::atomic<float> volume_{1.0f};
};

}  // namespace audio
