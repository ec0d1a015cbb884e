#pragma once
// The devices of a JACK server: each client that owns physical ports is one
// device (the sound card's "system", a USB interface bridged in, …), with
// playback ports as outputs and capture ports as inputs. A client of its own
// watches port registrations and reports devices coming and going; when the
// server goes away it retries until a server of that name answers again,
// and reports its return. The stream's latency comes from the backend.

#include <jack/jack.h>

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

class JackDevices final : public AudioDevices, public std::enable_shared_from_this<JackDevices> {
 public:
  JackDevices(std::string serverName, std::shared_ptr<LatencyCell> latency);
  ~JackDevices() override;
  JackDevices(const JackDevices&) = delete;
  JackDevices& operator=(const JackDevices&) = delete;

  void start() override;
  AudioRoute currentRoute() const override;
  std::vector<PortDescription> availableInputs() const override;
  void setPreferredInput(std::optional<std::string> uid) override;
  StreamLatency latency() const override { return latency_->load(); }

  // For the backend. The capture ports its inputs connect to, in order: the
  // chosen device's, else every physical capture port.
  std::vector<std::string> capturePortsToUse(jack_client_t* client) const;
  // Runs on the caller of setPreferredInput when the choice changes.
  void setInputChoiceHandler(std::function<void()> handler);

 private:
  struct Device {
    PortDescription port;
    std::vector<std::string> ports;  // full names, in the server's order
  };
  struct Snapshot {
    std::vector<Device> outputs, inputs;  // in the order of their first port
  };

  void connect();
  void refresh(bool reportChanges);
  void serverLost();
  void retryLater();
  Snapshot readPorts() const;
  static void onPortRegistration(jack_port_id_t, int, void* self);
  static void onShutdown(jack_status_t, const char*, void* self);

  const std::string serverName_;
  const std::shared_ptr<LatencyCell> latency_;
  const std::shared_ptr<platform::DispatchQueue> queue_;
  jack_client_t* client_ = nullptr;  // queue only
  ReconnectDelay retry_;        // queue only
  bool started_ = false;             // queue only
  bool lost_ = false;                // queue only: the server went away since the last connection

  mutable std::mutex mutex_;  // the rest
  Snapshot snapshot_;
  InputChoice choice_;
};

}  // namespace audio
