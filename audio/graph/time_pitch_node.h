#pragma once
// A time-pitch insert: one input, output in its output connection's channel
// count. Each block it pulls as much input as the stretcher asks for (about
// rate × frames) on an input timeline of its own: the input's cycles count
// the frames pulled since the node (re)started, from the engine frame where
// that happened, so at rate 1 the input sees the engine's own frame numbers.
//
// The stretcher is built on the control thread by prepare(), which
// attaching does for stereo at the engine's rate; call it again after the
// engine's rate changes, while the engine is stopped. Until it matches the
// rate the node renders silence.

#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "audio/dsp/time_pitch.h"
#include "audio/graph/audio_engine.h"
#include "audio/graph/audio_node.h"

namespace audio {

class TimePitchNode : public AudioNode {
 public:
  static constexpr uint32_t kDefaultChannels = 2;

  TimePitchNode();
  ~TimePitchNode() override;

  // False (and nothing changes) while the engine renders or for an invalid
  // format. Offline renders may take the short window for speed.
  bool prepare(AudioFormat format, uint32_t maxFrames = AudioEngine::kMaxFramesPerCycle,
               TimePitch::Window window = TimePitch::Window::Standard);

  void setRate(float rate);  // clamped to TimePitch's range; non-finite is ignored
  float rate() const noexcept { return rate_.load(std::memory_order_relaxed); }
  void setPitchCents(float cents);
  float pitchCents() const noexcept { return cents_.load(std::memory_order_relaxed); }
  // Kept for callers of the platform's unit (3…32); R3's windows take no overlap count.
  void setOverlap(float overlap);
  float overlap() const noexcept { return overlap_.load(std::memory_order_relaxed); }
  // Drops what the stretcher holds (a seek or reschedule) at the next cycle.
  void reset() noexcept { resetRequested_.store(true, std::memory_order_release); }
  // As reset(), and the output stays silent until host time `at`, where the
  // input timeline starts: an item scheduled upstream for `at` is then the
  // stretcher's first input and sounds from that very frame at any rate.
  void resetAt(HostTime at) noexcept;

 protected:
  uint32_t maxInputs() const noexcept override { return 1; }
  void beginCycle(const RenderCycle& cycle) noexcept override;
  void render(const RenderCycle& cycle, RenderInputs& inputs, const AudioBus& out) noexcept override;
  void resetForStop() override;
  void didAttach() override;

 private:
  static constexpr int64_t kNotStarted = std::numeric_limits<int64_t>::min();

  void build(AudioFormat format, uint32_t maxFrames, TimePitch::Window window);
  void applyParameters() noexcept;
  void restart() noexcept;
  void feedOnce(const RenderCycle& cycle, RenderInputs& inputs) noexcept;
  // Frames of this block before the gate opens (all of them while it is shut).
  uint32_t gatedFrames(const RenderCycle& cycle, uint32_t frames) noexcept;
  void spreadChannels(const AudioBus& out) const noexcept;

  std::atomic<float> rate_{1.0f};
  std::atomic<float> cents_{0.0f};
  std::atomic<float> overlap_{8.0f};
  std::atomic<bool> resetRequested_{false};
  std::atomic<HostTime> gateHost_{0};  // 0: no gate asked for

  // Renderer side (and the control thread while nothing renders).
  std::unique_ptr<TimePitch> stretcher_;
  uint32_t maxFrames_ = 0;
  TimePitch::Window window_ = TimePitch::Window::Standard;
  int64_t inputOrigin_ = kNotStarted;
  int64_t gateFrame_ = kNotStarted;  // engine frame where a pending gate opens
  int64_t inputPulled_ = 0;
  std::vector<const float*> feed_;
  std::vector<float*> target_;
  std::vector<float> spare_;  // output channels the bus lacks
};

}  // namespace audio
