// Cost of one metronome tick run at the worst bounded case: 400 bpm in 4/4
// with 4 ticks a beat, tempo 200 %, accents, swing, the step trainer and
// the bell.

#include <benchmark/benchmark.h>

#include "audio/devices/null_backend.h"
#include "modules/quenlow-audio/piano/midi_input_manager.h"
#include "modules/quenlow-audio/quenlow_audio_module.h"
#include "platform/manual_queue.h"

namespace {

void BM_MetronomeTick(benchmark::State& state) {
  audio::NullBackend::Options o;
  o.mode = audio::NullBackend::Mode::Manual;
  o.inputChannels = 0;
  auto device = std::make_shared<audio::NullBackend>(o);
  auto stateQueue = platform::ManualQueue::make("state");
  auto mainQueue = platform::ManualQueue::make("main");
  QuenlowAudioEnvironment env;
  env.stateQueue = stateQueue;
  env.mainQueue = mainQueue.get();
  env.backend = device;
  auto module = QuenlowAudioModule::make({}, env);
  module->describe();  // with no host attached, its events go nowhere
  module->handleModuleCreate();
  // MIDI input has no part in a tick. With no MIDI server it looks for one
  // every two seconds of main-queue time, which this loop runs through about
  // a hundred times faster than a clock: those attempts would crowd the loop.
  module->midiInput().stopMidiInput();
  MetronomeConfigRecord r;
  r.bpm = 400;
  r.tempoPercent = 200;
  r.subdivision = 4;
  r.swing = 0.5;
  r.accentsEnabled = true;
  // A step trainer whose bounds hold the tempo at 400 still runs at every bar end.
  r.trainerMode = "step";
  r.startBpm = 400;
  r.rampTargetBpm = 400;
  r.maxBpm = 400;
  r.bell = true;
  module->metronome().configureLocked(r);
  module->metronome().startMetronomeLocked(std::nullopt, 0);
  device->step(2048);
  for (auto _ : state) {
    state.PauseTiming();
    device->step(960);  // 20 ms at 48 kHz
    mainQueue->advance(std::chrono::milliseconds(20));
    state.ResumeTiming();
    module->metronome().tick();
  }
}
BENCHMARK(BM_MetronomeTick)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
