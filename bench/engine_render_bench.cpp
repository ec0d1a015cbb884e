// Render cost of one 256-frame cycle with 16 sounding voices spread over
// four players into the main mixer, on a manually stepped device.

#include <benchmark/benchmark.h>

#include "audio/devices/null_backend.h"
#include "audio/graph/audio_engine.h"
#include "audio/graph/player_node.h"

namespace {

using namespace audio;

void BM_RenderCycle16Voices(benchmark::State& state) {
  NullBackend::Options o;
  o.mode = NullBackend::Mode::Manual;
  // With no input channels, only the output path is measured.
  o.inputChannels = 0;
  auto device = std::make_shared<NullBackend>(o);
  AudioEngine engine(device);
  engine.start();
  std::vector<std::shared_ptr<PlayerNode>> players;
  for (int i = 0; i < 4; ++i) {
    auto p = std::make_shared<PlayerNode>();
    engine.attach(p);
    engine.connect(*p, engine.mainMixerNode(), AudioFormat::mono(48000));
    p->play();
    players.push_back(p);
  }
  device->step(256);
  auto buffer = PCMBuffer::make(AudioFormat::mono(48000), 48000 * 60);
  buffer->setFrameLength(buffer->frameCapacity());
  const BufferRef shared = buffer;
  for (int v = 0; v < 16; ++v) {
    // Voices start one frame apart, from 256 frames past the current position, four to a player,
    // so all 16 overlap through the buffer's 60 s.
    const auto at = device->hostTimeForFrame(device->framesRendered() + 256 + v);
    players[v % 4]->scheduleBuffer(shared, AudioTime::fromHost(at));
  }
  // Two untimed cycles carry every start time into the past, so each timed cycle renders all 16
  // voices.
  device->step(512);
  for (auto _ : state) device->step(256);
  // Counts frames rendered, so the reported rate reads as frames per second.
  state.SetItemsProcessed(state.iterations() * 256);
}
BENCHMARK(BM_RenderCycle16Voices);

}  // namespace

BENCHMARK_MAIN();
