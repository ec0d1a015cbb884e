/*
 * Out-of-line helpers for the graph's value types: placing a host time on the engine's frame
 * timeline, zeroing a bus, and giving a node the engine's last render time while it is attached
 * and running.
 */
#include "audio/graph/audio_node.h"

#include <cmath>
#include <cstring>

#include "audio/graph/engine_context.h"

namespace audio {

int64_t RenderCycle::sampleForHost(HostTime h) const noexcept {
  const auto span = static_cast<int64_t>(h - hostTime);  // two's complement: negative when h is earlier
  // Host time is scaled as nanoseconds. For example, with sampleTime 1000 at 48 kHz, a host time
  // 10,000,000 later adds 480 frames and gives 1480; an earlier host time subtracts frames
  // instead.
  return sampleTime + std::llround(static_cast<double>(span) * sampleRate / 1e9);
}

void AudioBus::clear() const noexcept {
  for (uint32_t c = 0; c < channelCount; ++c) std::memset(channels[c], 0, sizeof(float) * frames);
}

std::optional<AudioTime> AudioNode::lastRenderTime() const {
  if (!context_ || !context_->running()) return std::nullopt;
  const auto stamp = context_->lastRender();
  if (!stamp) return std::nullopt;
  return AudioTime::make(stamp->sampleTime, stamp->hostTime, context_->sampleRate());
}

}  // namespace audio
