/*
 * Summing for the mixer and the sink: both clear their output, pull each input at the output's
 * frame count and add it through mixBus. The mixer applies each input's mixing volume; the output
 * node adds its single input at unity.
 */
#include "audio/graph/mixer_node.h"

#include <algorithm>

namespace audio {

void mixBus(const AudioBus& in, float gain, const AudioBus& out) noexcept {
  if (in.channelCount == 0) return;
  const uint32_t frames = std::min(in.frames, out.frames);
  for (uint32_t c = 0; c < out.channelCount; ++c) {
    // A mono input feeds every output channel. A wider input stops at its last channel, which
    // leaves further output channels silent.
    if (in.channelCount > 1 && c >= in.channelCount) break;
    const float* src = in.channels[in.channelCount == 1 ? 0 : c];
    float* dst = out.channels[c];
    for (uint32_t i = 0; i < frames; ++i) dst[i] += src[i] * gain;
  }
}

void MixerNode::render(const RenderCycle&, RenderInputs& inputs, const AudioBus& out) noexcept {
  out.clear();
  for (uint32_t i = 0; i < inputs.count(); ++i) {
    const AudioBus& in = inputs.pull(i, out.frames);
    mixBus(in, inputs.volume(i), out);
  }
}

void OutputNode::render(const RenderCycle&, RenderInputs& inputs, const AudioBus& out) noexcept {
  out.clear();
  if (inputs.count() == 0) return;
  mixBus(inputs.pull(0, out.frames), 1.0f, out);
}

}  // namespace audio
