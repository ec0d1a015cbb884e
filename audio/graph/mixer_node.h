#pragma once
// Sums its inputs, each scaled by its mixing volume: the volume of the node
// that feeds it and of every source behind that node's effects. A mono input
// feeds every output channel at unity; wider inputs map channel to channel.

#include "audio/graph/audio_node.h"

namespace audio {

class MixerNode : public AudioNode {
 public:
  static constexpr uint32_t kMaxInputs = 64;

 protected:
  uint32_t maxInputs() const noexcept override { return kMaxInputs; }
  void render(const RenderCycle& cycle, RenderInputs& inputs, const AudioBus& out) noexcept override;
};

// The engine's sink: copies its one input to the device channels.
class OutputNode : public AudioNode {
 public:
  // The format the device takes: its rate gives the engine rate (0: no device).
  AudioFormat inputFormat(uint32_t bus) const noexcept { return bus == 0 ? format_ : AudioFormat{}; }

 protected:
  uint32_t maxInputs() const noexcept override { return 1; }
  void render(const RenderCycle& cycle, RenderInputs& inputs, const AudioBus& out) noexcept override;

 private:
  friend class AudioEngine;
  AudioFormat format_;
};

// Adds `in` × gain into `out` with the channel mapping above.
void mixBus(const AudioBus& in, float gain, const AudioBus& out) noexcept;

}  // namespace audio
