#pragma once
// The devices of a PulseAudio server (also pipewire-pulse): sinks are
// outputs, sources that are not a sink's monitor are inputs. A connection of
// its own keeps a snapshot of them up to date through the server's
// subscription, and reports devices coming and going and a changed default
// or active port; when the server goes away it retries until one answers on
// the same address again, and reports its return. The stream's latency and
// its interruptions (a cork request, a suspended sink) come from the backend.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "audio/devices/audio_devices.h"
#include "audio/devices/input_choice.h"
#include "audio/devices/reconnect_delay.h"
#include "platform/dispatch.h"

namespace audio {

class PulseConnection;

// What a sink or source is, from its active port's type (a pa_device_port_type_t,
// when the server reports one) and its properties.
struct PulseDeviceTraits {
  bool isSource = false;
  std::optional<int> activePortType;
  std::string bus;           // device.bus
  std::string formFactor;    // device.form_factor
  std::string bluetoothProtocol;  // bluetooth.protocol
};
PortType pulsePortType(const PulseDeviceTraits& traits);

class PulseDevices final : public AudioDevices, public std::enable_shared_from_this<PulseDevices> {
 public:
  // configuredSource: the source the backend records from unless the user chose one ("" = the default).
  PulseDevices(std::string serverName, std::string appName, std::string configuredSource,
               std::shared_ptr<LatencyCell> latency);
  ~PulseDevices() override;
  PulseDevices(const PulseDevices&) = delete;
  PulseDevices& operator=(const PulseDevices&) = delete;

  void start() override;
  AudioRoute currentRoute() const override;
  std::vector<PortDescription> availableInputs() const override;
  void setPreferredInput(std::optional<std::string> uid) override;
  StreamLatency latency() const override { return latency_->load(); }

  // For the backend. The source to record from: the chosen input while it
  // exists, else the configured source; "" for the server's default.
  std::string sourceToUse() const;
  // Runs on the caller of setPreferredInput when the choice changes.
  void setInputChoiceHandler(std::function<void()> handler);
  // Any thread; reported from the devices' own thread.
  void streamInterrupted(bool began);

 private:
  struct Device {
    PortDescription port;
    bool monitor = false;
  };
  struct Snapshot {
    std::vector<Device> sinks, sources;
    std::string defaultSink, defaultSource;
  };

  void connect();
  void serverLost();
  void retryLater();
  void refresh(bool reportChanges);
  Snapshot query();
  // With mutex_ held. The route's input is the source the backend records from.
  AudioRoute routeOf(const Snapshot& s) const;
  std::string chosenSource(const Snapshot& s) const;

  const std::string serverName_, appName_, configuredSource_;
  const std::shared_ptr<LatencyCell> latency_;
  const std::shared_ptr<platform::DispatchQueue> queue_;
  std::unique_ptr<PulseConnection> connection_;  // queue only
  ReconnectDelay retry_;                    // queue only
  bool started_ = false;                         // queue only
  bool lost_ = false;                            // queue only

  mutable std::mutex mutex_;  // the rest
  Snapshot snapshot_;
  InputChoice choice_;
};

}  // namespace audio
