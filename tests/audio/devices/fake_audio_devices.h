#pragma once
// Devices whose route, inputs and latency a test sets, and whose changes it
// calls in by hand, on its own thread.

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "audio/devices/audio_devices.h"

namespace audio::test {

class FakeAudioDevices : public audio::AudioDevices {
 public:
  audio::AudioRoute currentRoute() const override {
    std::lock_guard lock(mutex);
    return route;
  }
  std::vector<audio::PortDescription> availableInputs() const override {
    std::lock_guard lock(mutex);
    return inputs;
  }
  void setPreferredInput(std::optional<std::string> uid) override {
    std::lock_guard lock(mutex);
    preferredUids.push_back(uid.value_or("<none>"));
  }
  audio::StreamLatency latency() const override {
    std::lock_guard lock(mutex);
    return streamLatency;
  }
  void change(Change c) { report(c); }

  mutable std::mutex mutex;
  audio::AudioRoute route;
  std::vector<audio::PortDescription> inputs;
  audio::StreamLatency streamLatency;
  std::vector<std::string> preferredUids;  // what setPreferredInput was handed
};

}  // namespace audio::test
