// Chooses the device backend: the one named by ARBELUNE_AUDIO_BACKEND, else
// JACK when a server answers, else PulseAudio when a server answers, else one
// that refuses to start, so that features answer their failure values
// instead of running silently.

#include <cstdlib>
#include <string>

#include "audio/devices/device_backend.h"
#include "audio/devices/jack_backend.h"
#include "audio/devices/null_backend.h"
#include "audio/devices/pulse_backend.h"

namespace audio {
namespace {

class UnavailableBackend final : public DeviceBackend {
 public:
  explicit UnavailableBackend(std::string reason) : reason_(std::move(reason)) {}
  std::string name() const override { return "unavailable"; }
  DeviceInfo probe() override { return DeviceInfo{.backend = name()}; }
  bool start(const StreamConfig&, DeviceCallback&, std::string* error) override {
    if (error) *error = reason_;
    return false;
  }
  void stop() override {}

 private:
  std::string reason_;
};

}  // namespace

std::shared_ptr<DeviceBackend> makeJackBackend() { return std::make_shared<JackBackend>(); }
std::shared_ptr<DeviceBackend> makePulseBackend() { return std::make_shared<PulseBackend>(); }

std::shared_ptr<DeviceBackend> makeDefaultBackend() {
  const char* chosen = std::getenv("ARBELUNE_AUDIO_BACKEND");
  const std::string choice = chosen ? chosen : "";
  if (choice == "jack") return makeJackBackend();
  if (choice == "pulse") return makePulseBackend();
  if (choice == "null") return makeNullBackend();
  if (!choice.empty()) return std::make_shared<UnavailableBackend>("unknown audio backend \"" + choice + "\"");
  for (auto make : {makeJackBackend, makePulseBackend}) {
    auto backend = make();
    if (backend->probe().available) return backend;
  }
  return std::make_shared<UnavailableBackend>("no JACK or PulseAudio server is running");
}

}  // namespace audio
