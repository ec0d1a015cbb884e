#pragma once
// An engine on a manually stepped null device whose output is collected, so
// tests can step frames and read back exactly what was played.

#include <memory>
#include <vector>

#include "audio/devices/null_backend.h"
#include "audio/graph/audio_engine.h"
#include "audio/graph/player_node.h"

namespace audio::testing {

struct ManualEngine {
  explicit ManualEngine(double rate = 48000, uint32_t block = 256, uint32_t loopback = 0) {
    NullBackend::Options o;
    o.mode = NullBackend::Mode::Manual;
    o.sampleRate = rate;
    o.blockFrames = block;
    o.loopbackDelayFrames = loopback;
    device = std::make_shared<NullBackend>(o);
    device->setOutputSink([this](const float* const* ch, uint32_t, uint32_t frames) {
      left.insert(left.end(), ch[0], ch[0] + frames);
      right.insert(right.end(), ch[1], ch[1] + frames);
    });
    engine = std::make_unique<AudioEngine>(device);
  }

  std::shared_ptr<PlayerNode> addPlayer(uint32_t channels = 1) {
    auto p = std::make_shared<PlayerNode>();
    engine->attach(p);
    engine->connect(*p, engine->mainMixerNode(), AudioFormat{engine->sampleRate(), channels});
    return p;
  }

  void step(uint32_t frames) { device->step(frames); }

  std::shared_ptr<NullBackend> device;
  std::unique_ptr<AudioEngine> engine;
  std::vector<float> left, right;
};

// A mono buffer holding `values`.
inline BufferRef makeBuffer(std::vector<float> values, double rate = 48000) {
  auto b = PCMBuffer::make(AudioFormat::mono(rate), static_cast<uint32_t>(values.size()));
  std::copy(values.begin(), values.end(), b->channel(0));
  b->setFrameLength(static_cast<uint32_t>(values.size()));
  return b;
}

// Frames where |x| exceeds the threshold.
inline std::vector<size_t> onsets(const std::vector<float>& x, float threshold = 0.5f) {
  std::vector<size_t> out;
  for (size_t i = 0; i < x.size(); ++i) {
    if (std::abs(x[i]) > threshold && (i == 0 || std::abs(x[i - 1]) <= threshold)) out.push_back(i);
  }
  return out;
}

}  // namespace audio::testing
