#pragma once
// An immutable snapshot of the graph for the renderer: every attached node,
// each node's inputs with their scratch buses, and the output node. A graph
// change builds a new plan; the engine publishes it with one atomic store.

#include <cstdint>
#include <memory>
#include <vector>

#include "audio/graph/audio_node.h"

namespace audio {

struct PlanConnection {
  AudioNode* source = nullptr;
  AudioNode* destination = nullptr;
  uint32_t destinationBus = 0;
  AudioFormat format;
};

class RenderPlan {
 public:
  RenderPlan(uint64_t epoch, const std::vector<std::shared_ptr<AudioNode>>& nodes,
             const std::vector<PlanConnection>& connections, const AudioNode* output, uint32_t maxFrames);

  uint64_t epoch() const noexcept { return epoch_; }
  uint32_t maxFrames() const noexcept { return maxFrames_; }

  void beginCycle(const RenderCycle& cycle) const noexcept;
  // Renders the output node into `out` (cycle.frames ≤ maxFrames()).
  void render(const RenderCycle& cycle, const AudioBus& out) noexcept;

 private:
  struct Input {
    size_t source = 0;
    std::vector<float> storage;
    std::vector<float*> channels;
    // The nodes whose volumes make this input's mixing volume: the source,
    // then each node behind a single-input effect, up to the signal's origin.
    std::vector<const AudioNode*> volumeChain;
  };
  struct Entry {
    std::shared_ptr<AudioNode> node;
    std::vector<Input> inputs;
  };
  class Inputs;

  void renderEntry(size_t index, const RenderCycle& cycle, const AudioBus& out) noexcept;
  std::vector<const AudioNode*> volumeChain(size_t source) const;

  uint64_t epoch_;
  uint32_t maxFrames_;
  std::vector<Entry> entries_;
  size_t output_ = SIZE_MAX;
  const RenderCycle* cycle_ = nullptr;
};

}  // namespace audio
