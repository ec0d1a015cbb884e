#pragma once
// Device backend on a JACK server (JACK2 or PipeWire's JACK library). One
// client with one port per channel; duplex in a single process callback.
// The server is never started on our behalf, and its buffer size is the
// server's: we follow it and never set it.

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "audio/devices/device_backend.h"
#include "audio/devices/stream_clock_model.h"

using jack_client_t = struct _jack_client;
using jack_port_t = struct _jack_port;

namespace audio {

class BackendEventRelay;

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

  // Full names ("client:port") of the running stream's ports, for routing.
  std::vector<std::string> outputPortNames() const;
  std::vector<std::string> inputPortNames() const;

 private:
  static int onProcess(uint32_t frames, void* self) noexcept;
  static int onSampleRate(uint32_t rate, void* self) noexcept;
  static void onShutdown(int status, const char* reason, void* self) noexcept;

  jack_client_t* openClient(std::string* error) const;
  bool registerPorts(const StreamConfig& config, std::string* error);
  void connectPhysical() const;
  HostTime measuredCycleTime(uint32_t* cycleFrame) const noexcept;
  HostTime cycleHostTime() noexcept;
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
};

}  // namespace audio
