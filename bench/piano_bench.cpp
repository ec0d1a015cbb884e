// The piano: render cost of 48 held notes per 256-frame cycle, and the time
// of a "pianoSetup" reload after an engine restart (the soundfont is cached).

#include <benchmark/benchmark.h>

#include "audio/devices/null_backend.h"
#include "modules/quenlow-audio/quenlow_audio_module.h"
#include "platform/manual_queue.h"

namespace {

// The same soundfont is loaded once when the rig is built and again in every timed iteration of
// the restart benchmark.
const char* kSoundfont = "/usr/share/sounds/sf2/TimGM6mb.sf2";

struct PianoRig {
  // The null device runs in manual mode with no inputs, so audio cycles advance only when a
  // benchmark calls step.
  PianoRig() {
    audio::NullBackend::Options o;
    o.mode = audio::NullBackend::Mode::Manual;
    o.inputChannels = 0;
    device = std::make_shared<audio::NullBackend>(o);
    QuenlowAudioEnvironment env;
    env.stateQueue = platform::ManualQueue::make("state");
    env.mainQueue = mainQueue.get();
    env.backend = device;
    module = QuenlowAudioModule::make({}, env);
    module->handleModuleCreate();
    module->piano().pianoSetupInternal(kSoundfont);
  }
  // This is declared after the constructor but initialised before its body runs, which
  // env.mainQueue depends on.
  std::shared_ptr<platform::ManualQueue> mainQueue = platform::ManualQueue::make("main");
  std::shared_ptr<audio::NullBackend> device;
  std::shared_ptr<QuenlowAudioModule> module;
};

void BM_Piano48HeldNotes(benchmark::State& state) {
  PianoRig rig;
  rig.module->piano().pianoSustainLocked(true);
  // This plays notes 36 to 83 at velocity 90 with sustain locked, and one untimed cycle renders
  // first, so each timed step renders notes already sounding.
  for (int n = 0; n < 48; ++n) rig.module->piano().pianoNoteOnInternal(36 + n, 90);
  rig.device->step(256);
  for (auto _ : state) rig.device->step(256);
}
BENCHMARK(BM_Piano48HeldNotes)->Unit(benchmark::kMicrosecond);

void BM_PianoSetupAfterEngineRestart(benchmark::State& state) {
  PianoRig rig;
  for (auto _ : state) {
    // The engine stop is left out of the timing, so only the reload after it is measured.
    state.PauseTiming();
    rig.module->core().engine().stop();
    state.ResumeTiming();
    rig.module->piano().pianoSetupInternal(kSoundfont);
  }
}
BENCHMARK(BM_PianoSetupAfterEngineRestart)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
