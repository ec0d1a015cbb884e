// A process that records a take until it is killed: the module on the paced
// null device, hearing the file named by its second argument, writing to
// its first. It prints "recording <t>" once the take has started, t being
// the steady clock's count in nanoseconds then.

#include <unistd.h>

#include <chrono>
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
  module->recorder().startRecordingInternal(argv[1], 10, nm::Promise([](nm::Settlement s) {
    if (s.fulfilled && s.value == nm::Value(true)) {
      std::printf("recording %lld\n", static_cast<long long>(std::chrono::steady_clock::now().time_since_epoch().count()));
    } else {
      std::printf("refused\n");
    }
    std::fflush(stdout);
  }));
  for (;;) pause();
}
