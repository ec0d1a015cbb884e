#include "audio/graph/reverb_node.h"

#include <algorithm>
#include <cmath>

#include "audio/graph/audio_engine.h"

namespace audio {

namespace {

struct RoomShape {
  float size;
  float damping;
};

// Indexed by Preset. Rooms are short and fairly damped, halls long and
// brighter, the plate long with almost no damping, the cathedral longest.
constexpr RoomShape kPresets[] = {
    {0.30f, 0.60f},  // small room
    {0.50f, 0.50f},  // medium room
    {0.68f, 0.45f},  // large room
    {0.76f, 0.35f},  // medium hall
    {0.86f, 0.30f},  // large hall
    {0.72f, 0.08f},  // plate
    {0.60f, 0.40f},  // medium chamber
    {0.72f, 0.38f},  // large chamber
    {0.95f, 0.25f},  // cathedral
    {0.70f, 0.55f},  // large room 2
    {0.78f, 0.42f},  // medium hall 2
    {0.80f, 0.25f},  // medium hall 3
    {0.90f, 0.40f},  // large hall 2
};

}  // namespace

ReverbNode::ReverbNode()
    : roomSize_(kPresets[static_cast<int>(Preset::MediumRoom)].size),
      damping_(kPresets[static_cast<int>(Preset::MediumRoom)].damping),
      wetL_(AudioEngine::kMaxFramesPerCycle),
      wetR_(AudioEngine::kMaxFramesPerCycle),
      silence_(AudioEngine::kMaxFramesPerCycle) {}

void ReverbNode::loadFactoryPreset(Preset preset) {
  const auto index = static_cast<size_t>(preset);
  if (index >= std::size(kPresets)) return;
  roomSize_.store(kPresets[index].size, std::memory_order_relaxed);
  damping_.store(kPresets[index].damping, std::memory_order_relaxed);
}

void ReverbNode::setWetDryMix(float percent) {
  if (!std::isfinite(percent)) return;
  mixPercent_.store(std::clamp(percent, 0.0f, 100.0f), std::memory_order_relaxed);
}

void ReverbNode::applyParameters(double sampleRate) noexcept {
  if (sampleRate != reverb_.sampleRate() && sampleRate > 0) reverb_.setSampleRate(sampleRate);
  reverb_.setRoomSize(roomSize_.load(std::memory_order_relaxed));
  reverb_.setDamping(damping_.load(std::memory_order_relaxed));
}

void ReverbNode::render(const RenderCycle& cycle, RenderInputs& inputs, const AudioBus& out) noexcept {
  applyParameters(cycle.sampleRate);
  const uint32_t frames = std::min<uint32_t>(out.frames, AudioEngine::kMaxFramesPerCycle);
  const float* inL = silence_.data();
  const float* inR = silence_.data();
  if (inputs.count() > 0) {
    const AudioBus& in = inputs.pull(0, frames);
    if (in.channelCount > 0) {
      inL = in.channels[0];
      inR = in.channels[std::min<uint32_t>(1, in.channelCount - 1)];
    }
  }
  reverb_.process(inL, inR, wetL_.data(), wetR_.data(), frames);

  const float wet = mixPercent_.load(std::memory_order_relaxed) / 100.0f;
  const float dry = 1.0f - wet;
  const float* dryIn[2] = {inL, inR};
  const float* wetIn[2] = {wetL_.data(), wetR_.data()};
  out.clear();
  for (uint32_t c = 0; c < std::min<uint32_t>(out.channelCount, 2); ++c) {
    for (uint32_t n = 0; n < frames; ++n) out.channels[c][n] = dryIn[c][n] * dry + wetIn[c][n] * wet;
  }
}

// The next start begins without the old tail.
void ReverbNode::resetForStop() { reverb_.clear(); }

}  // namespace audio
