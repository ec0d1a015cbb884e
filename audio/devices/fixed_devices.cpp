// The devices of a backend without a server to ask: what probe() finds, for
// good. The null device and backends that cannot start report these.

#include "audio/devices/device_backend.h"

namespace audio {
namespace {

class FixedDevices final : public AudioDevices {
 public:
  explicit FixedDevices(const DeviceInfo& info) {
    if (info.outputChannels > 0) route_.outputs.push_back({info.backend + " output", PortType::BuiltInSpeaker, info.backend + "-output"});
    if (info.inputChannels > 0) {
      inputs_.push_back({info.backend + " input", PortType::BuiltInMic, info.backend + "-input"});
      route_.inputs = inputs_;
    }
    const double cycle = info.sampleRate > 0 ? info.bufferFrames / info.sampleRate : 0;
    latency_ = {info.inputLatencySec, info.outputLatencySec, cycle};
  }
  AudioRoute currentRoute() const override { return route_; }
  std::vector<PortDescription> availableInputs() const override { return inputs_; }
  void setPreferredInput(std::optional<std::string>) override {}
  StreamLatency latency() const override { return latency_; }

 private:
  AudioRoute route_;
  std::vector<PortDescription> inputs_;
  StreamLatency latency_;
};

}  // namespace

std::shared_ptr<AudioDevices> DeviceBackend::devices() {
  std::call_once(devicesOnce_, [this] { fixedDevices_ = std::make_shared<FixedDevices>(probe()); });
  return fixedDevices_;
}

}  // namespace audio
