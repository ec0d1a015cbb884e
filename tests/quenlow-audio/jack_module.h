#pragma once
// The audio module on the private JACK server of scripts/test-services.sh,
// its ports left unconnected for the test to wire; described, not created.

#include <memory>

#include "audio/devices/jack_backend.h"
#include "modules/quenlow-audio/quenlow_audio_module.h"

namespace zvtest {

struct JackModule {
  std::shared_ptr<audio::JackBackend> jack;
  std::shared_ptr<QuenlowAudioModule> module;
};

inline JackModule makeJackModule() {
  audio::JackOptions options;
  options.connectPhysicalPorts = false;
  auto jack = std::make_shared<audio::JackBackend>(options);
  QuenlowAudioEnvironment env;
  env.backend = jack;
  auto module = QuenlowAudioModule::make({}, env);
  module->describe();
  return {std::move(jack), std::move(module)};
}

}  // namespace zvtest
