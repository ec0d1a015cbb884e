#pragma once
// Device backend on a JACK server (JACK2 or PipeWire's JACK library). One
// client with one port per channel; duplex in a single process callback.
// The server is never started on our behalf, and its buffer size is the
// server's: we follow it and never set it.

#include <jack/types.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "audio/devices/device_backend.h"
#include "audio/devices/stream_clock_model.h"

namespace audio {

class BackendEventRelay;
class JackDevices;

struct JackOptions {
  std::string clientName = "Arbelune";
  std::string serverName;            // empty: JACK_DEFAULT_SERVER, else the default server
  bool connectPhysicalPorts = true;  // outputs to playback ports, capture ports to inputs
};

class JackBackend final : public DeviceBackend {
 public:
  explicit JackBackend(JackOptions options = {});
  ~JackBackend() override;
  JackBackend(const JackBackend&) = delete;
  JackBackend& operator=(const JackBackend&) = delete;

  std::string name() const override { return "jack"; }
  DeviceInfo probe() override;
  bool start(const StreamConfig& config, DeviceCallback& callback, std::string* error) override;
  void stop() override;
  // The server's devices; the stream's latency is its own ports' latency ranges.
  std::shared_ptr<AudioDevices> devices() override;

  // Full names ("client:port") of the running stream's ports, for routing.
  std::vector<std::string> outputPortNames() const;
  std::vector<std::string> inputPortNames() const;

 private:
  static int onProcess(uint32_t frames, void* self);
  static int onSampleRate(uint32_t rate, void* self);
  static void onShutdown(int status, const char* reason, void* self);
  static void onLatency(jack_latency_callback_mode_t mode, void* self);

  jack_client_t* openClient(std::string* error) const;
  bool registerPorts(const StreamConfig& config, std::string* error);
  void connectPhysical() const;
  void connectInputs() const;
  void reconnectInputs();
  void publishLatency() noexcept;
  HostTime measuredCycleTime(uint32_t* cycleFrame) const noexcept;
  HostTime cycleHostTime() noexcept;
  void stopLocked();
  void closeAfterLoss();
  void closeClient() noexcept;

  JackOptions options_;
  std::unique_ptr<BackendEventRelay> relay_;
  jack_client_t* client_ = nullptr;
  DeviceCallback* callback_ = nullptr;
  std::vector<jack_port_t*> outPorts_, inPorts_;
  std::vector<float*> outBuffers_;        // per-cycle port buffers, sized at start
  std::vector<const float*> inBuffers_;
  uint32_t startRate_ = 0;
  // Device thread only: JACK's 32-bit frame time made 64-bit, and the line
  // that smooths its cycle times.
  bool sawFirstCycle_ = false;
  uint32_t lastCycleFrame_ = 0;
  int64_t cycleFrame_ = 0;
  StreamClockModel clock_{48000};
  std::atomic<bool> serverGone_{false};
  std::atomic<bool> inputWired_{false};  // the input ports are connected and the latency published
  // Held by start(), stop() and the close after a loss, which come on
  // different threads; never by the process callback.
  std::mutex lifecycle_;
  const std::shared_ptr<LatencyCell> latency_;
  const std::shared_ptr<JackDevices> devices_;
};

}  // namespace audio
