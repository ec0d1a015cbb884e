#pragma once
// A stereo reverb insert with the platform's factory presets and a wet/dry
// mix. One input (mono feeds both sides); stereo output. Parameter changes
// are atomics the renderer picks up at its next block.

#include <atomic>
#include <vector>

#include "audio/dsp/stereo_reverb.h"
#include "audio/graph/audio_node.h"

namespace audio {

class ReverbNode : public AudioNode {
 public:
  // The platform's factory numbering.
  enum class Preset {
    SmallRoom = 0,
    MediumRoom = 1,
    LargeRoom = 2,
    MediumHall = 3,
    LargeHall = 4,
    Plate = 5,
    MediumChamber = 6,
    LargeChamber = 7,
    Cathedral = 8,
    LargeRoom2 = 9,
    MediumHall2 = 10,
    MediumHall3 = 11,
    LargeHall2 = 12,
  };

  ReverbNode();

  void loadFactoryPreset(Preset preset);
  // 0 = dry only, 100 = wet only; clamped, a non-finite value leaves it as it was.
  void setWetDryMix(float percent);
  float wetDryMix() const noexcept { return mixPercent_.load(std::memory_order_relaxed); }

 protected:
  uint32_t maxInputs() const noexcept override { return 1; }
  void render(const RenderCycle& cycle, RenderInputs& inputs, const AudioBus& out) noexcept override;
  void resetForStop() override;

 private:
  void applyParameters(double sampleRate) noexcept;

  std::atomic<float> roomSize_;
  std::atomic<float> damping_;
  std::atomic<float> mixPercent_{100.0f};

  StereoReverb reverb_;  // renderer side
  std::vector<float> wetL_, wetR_, silence_;
};

}  // namespace audio
