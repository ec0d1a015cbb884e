// Runs the metronome for a while on the device the environment selects
// (ARBELUNE_AUDIO_BACKEND, ARBELUNE_NULL_OUTPUT), for timing checks of what
// actually played: klick_compare.sh, or a paced null-device run.
//   bench_metronome_run SECONDS BPM [SUBDIVISION [CLICK_SAMPLE]]

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "modules/quenlow-audio/quenlow_audio_module.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s SECONDS BPM [SUBDIVISION [CLICK_SAMPLE]]\n", argv[0]);
    return 2;
  }
  const double seconds = std::atof(argv[1]);
  auto module = QuenlowAudioModule::make({}, {});
  module->describe();  // with no host attached, its events go nowhere
  module->stateQueue().sync([&] {
    module->handleModuleCreate();
    MetronomeConfigRecord r;
    r.bpm = std::atof(argv[2]);
    if (argc > 3) r.subdivision = std::atoll(argv[3]);
    if (argc > 4) r.soundPath = argv[4];
    module->metronome().configureLocked(r);
    module->metronome().startMetronomeLocked(std::nullopt, 0);
  });
  if (!module->metronome().isRunning()) {
    std::fprintf(stderr, "the metronome did not start\n");
    return 1;
  }
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  module->stateQueue().sync([&] { module->metronome().stopMetronomeLocked(); });
  return 0;
}
