#pragma once
// The boundary between the engine and a sound server. A backend opens one
// duplex stream and calls the engine on its device thread once per cycle; it
// converts its own clock into the host clock for every cycle.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "audio/devices/audio_devices.h"
#include "platform/host_clock.h"

namespace audio {

using platform::HostTime;

struct DeviceInfo {
  bool available = false;     // a server answered
  std::string backend;        // "jack", "pulse", "null"
  double sampleRate = 0;      // 0 when unknown
  uint32_t outputChannels = 0;
  uint32_t inputChannels = 0;  // 0 when the device has no input
  uint32_t bufferFrames = 0;   // nominal frames per cycle
  double outputLatencySec = 0;
  double inputLatencySec = 0;
};

struct StreamConfig {
  double sampleRate = 0;
  uint32_t outputChannels = 2;
  uint32_t inputChannels = 0;  // 0: output only
  double preferredBufferSec = 0.005;
};

// Called on the device thread. Never locks, allocates, frees or does I/O.
// A duplex device renders a cycle before it hands over that cycle's input,
// with the same host time for both.
class DeviceCallback {
 public:
  virtual ~DeviceCallback() = default;
  // Input frames of one cycle; hostTime is the host time of the first frame.
  virtual void capture(HostTime hostTime, const float* const* in, uint32_t channels, uint32_t frames) noexcept = 0;
  // Output frames of one cycle; hostTime is the host time of the first frame.
  virtual void render(HostTime hostTime, float* const* out, uint32_t channels, uint32_t frames) noexcept = 0;
};

enum class DeviceEvent {
  Lost,                  // the server went away; the stream is dead
  ConfigurationChanged,  // rate or channel count changed (not a mere buffer-size change)
};

class DeviceBackend {
 public:
  virtual ~DeviceBackend() = default;
  virtual std::string name() const = 0;
  // What the device offers, without starting a stream.
  virtual DeviceInfo probe() = 0;
  // Opens and starts the stream. The callback must outlive stop().
  virtual bool start(const StreamConfig& config, DeviceCallback& callback, std::string* error) = 0;
  // Stops the stream; when it returns, the callback is no longer running and will not run again.
  virtual void stop() = 0;
  // The host clock that the stream's cycle times are on: the system's, except
  // for a device that runs on virtual time.
  virtual HostTime hostNow() const { return platform::HostClock::now(); }
  // The devices this backend plays on, for the audio session: routes,
  // inputs, the stream's latency and news of changes, on the same server.
  // By default one output and one input (when probe() finds one) that never
  // change, with the probed latencies.
  virtual std::shared_ptr<AudioDevices> devices();
  // Handler for device events; called on a backend thread that is not the
  // device thread. Replacing it waits for a call under way.
  void setEventHandler(std::function<void(DeviceEvent)> handler) {
    std::lock_guard lock(eventMutex_);
    eventHandler_ = std::move(handler);
  }

 protected:
  void notify(DeviceEvent event) const {
    std::lock_guard lock(eventMutex_);
    if (eventHandler_) eventHandler_(event);
  }

 private:
  mutable std::mutex eventMutex_;
  std::function<void(DeviceEvent)> eventHandler_;
  std::once_flag devicesOnce_;
  std::shared_ptr<AudioDevices> fixedDevices_;
};

// ARBELUNE_AUDIO_BACKEND=jack|pulse|null selects one; otherwise JACK when a
// server answers, else PulseAudio when a server answers, else a backend that
// cannot start (features then answer their failure values).
std::shared_ptr<DeviceBackend> makeDefaultBackend();
std::shared_ptr<DeviceBackend> makeJackBackend();
std::shared_ptr<DeviceBackend> makePulseBackend();

}  // namespace audio
