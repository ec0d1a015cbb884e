// A process that records a take until it is killed: the module on the paced
// null device, hearing the file named by its second argument, writing to
// its first. It prints "recording" once the take has started.

#include <unistd.h>

#include <cstdio>

#include "audio/devices/null_backend.h"
#include "modules/quenlow-audio/quenlow_audio_module.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  audio::NullBackend::Options options;
  options.inputFile = argv[2];
  QuenlowAudioEnvironment env;
  env.backend = std::make_shared<audio::NullBackend>(options);
  auto module = QuenlowAudioModule::make({}, env);
  module->describe();
  module->stateQueue().sync([&] { module->handleModuleCreate(); });
  module->startRecordingInternal(argv[1], 10, nm::Promise([](nm::Settlement s) {
    std::printf("%s\n", s.fulfilled && s.value == nm::Value(true) ? "recording" : "refused");
    std::fflush(stdout);
  }));
  for (;;) pause();
}
