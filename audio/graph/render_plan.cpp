/*
 * Builds a flat table from nodes and connections that the renderer walks by index, then renders by
 * pulling. The output entry renders first, and each pull() renders its source entry into that
 * input's preallocated scratch bus. Each input also carries the chain of nodes whose volumes
 * multiply into its mixing gain. cycle_ holds the current cycle only during render(), so pulls
 * given no cycle of their own reuse it.
 */
#include "audio/graph/render_plan.h"

#include <algorithm>
#include <unordered_map>

namespace audio {

class RenderPlan::Inputs final : public RenderInputs {
 public:
  Inputs(RenderPlan& plan, Entry& entry) : plan_(plan), entry_(entry) {}
  uint32_t count() const noexcept override { return static_cast<uint32_t>(entry_.inputs.size()); }
  // Frames are capped at maxFrames_, the length of each scratch channel; an upstream cycle, when
  // given, replaces the plan's current one for that source.
  const AudioBus& pull(uint32_t i, uint32_t frames, const RenderCycle* upstream) noexcept override {
    Input& in = entry_.inputs[i];
    bus_ = AudioBus{in.channels.data(), static_cast<uint32_t>(in.channels.size()), std::min(frames, plan_.maxFrames_)};
    plan_.renderEntry(in.source, upstream ? *upstream : *plan_.cycle_, bus_);
    return bus_;
  }
  float volume(uint32_t i) const noexcept override {
    // Multiplies the volumes along the chain: a player at 0.5 behind an effect at 0.8 mixes at
    // 0.4.
    float gain = 1.0f;
    for (const AudioNode* n : entry_.inputs[i].volumeChain) gain *= n->volume();
    return gain;
  }

 private:
  RenderPlan& plan_;
  Entry& entry_;
  AudioBus bus_;
};

RenderPlan::RenderPlan(uint64_t epoch, const std::vector<std::shared_ptr<AudioNode>>& nodes,
                       const std::vector<PlanConnection>& connections, const AudioNode* output, uint32_t maxFrames)
    : epoch_(epoch), maxFrames_(maxFrames) {
  std::unordered_map<const AudioNode*, size_t> index;
  for (const auto& n : nodes) {
    index[n.get()] = entries_.size();
    entries_.push_back(Entry{n, {}});
    // With no matching node, output_ stays SIZE_MAX and render() outputs silence.
    if (n.get() == output) output_ = entries_.size() - 1;
  }
  std::vector<PlanConnection> sorted = connections;
  // Inputs are appended in this order, so sorting by destination bus puts each destination's
  // inputs in bus order.
  std::sort(sorted.begin(), sorted.end(),
            [](const PlanConnection& a, const PlanConnection& b) { return a.destinationBus < b.destinationBus; });
  for (const auto& c : sorted) {
    const auto src = index.find(c.source);
    const auto dst = index.find(c.destination);
    if (src == index.end() || dst == index.end()) continue;
    Input in;
    in.source = src->second;
    // Planar storage: with 2 channels and maxFrames 512 this is 1024 floats, and channel 1 starts
    // at offset 512.
    in.storage.assign(static_cast<size_t>(maxFrames) * c.format.channels, 0.0f);
    for (uint32_t ch = 0; ch < c.format.channels; ++ch) in.channels.push_back(in.storage.data() + ch * maxFrames);
    entries_[dst->second].inputs.push_back(std::move(in));
  }
  for (auto& e : entries_) {
    for (auto& in : e.inputs) in.volumeChain = volumeChain(in.source);
  }
}

// A source's volume holds wherever its signal is mixed: through the effects
// (nodes of one input) between them, as a player's does through its
// time-pitch unit. A mixer upstream has applied its own inputs' volumes.
std::vector<const AudioNode*> RenderPlan::volumeChain(size_t source) const {
  std::vector<const AudioNode*> chain{entries_[source].node.get()};
  for (const Entry* e = &entries_[source]; e->node->maxInputs() == 1 && e->inputs.size() == 1;) {
    e = &entries_[e->inputs.front().source];
    chain.push_back(e->node.get());
  }
  return chain;
}

void RenderPlan::beginCycle(const RenderCycle& cycle) const noexcept {
  for (const auto& e : entries_) e.node->beginCycle(cycle);
}

void RenderPlan::render(const RenderCycle& cycle, const AudioBus& out) noexcept {
  cycle_ = &cycle;
  if (output_ == SIZE_MAX) {
    out.clear();
  } else {
    renderEntry(output_, cycle, out);
  }
  cycle_ = nullptr;
}

void RenderPlan::renderEntry(size_t index, const RenderCycle& cycle, const AudioBus& out) noexcept {
  Entry& e = entries_[index];
  Inputs inputs(*this, e);
  e.node->render(cycle, inputs, out);
}

}  // namespace audio
