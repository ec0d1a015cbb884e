#pragma once
// The machine's sound devices as the audio session sees them: where sound
// goes and comes from (the route), which inputs could be chosen, what the
// running stream reports as its latency, and news when any of it changes.
// Each device backend serves its own (JACK ports, PulseAudio sinks and
// sources); tests use a scripted one.

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace audio {

enum class PortType {
  BuiltInSpeaker,
  BuiltInMic,
  Headphones,
  HeadsetMic,
  LineIn,
  LineOut,
  USBAudio,
  HDMI,
  CarAudio,
  BluetoothA2DP,
  BluetoothLE,
  BluetoothHFP,
  Other,
};

struct PortDescription {
  std::string name;  // what a person would call it
  PortType type = PortType::Other;
  std::string uid;   // stable for as long as the device stays plugged in
  bool operator==(const PortDescription&) const = default;
};

struct AudioRoute {
  std::vector<PortDescription> inputs, outputs;  // the ones in use first
  bool operator==(const AudioRoute&) const = default;
};

// Seconds; what a running stream reports, else what the device promises.
struct StreamLatency {
  double inputSec = 0;
  double outputSec = 0;
  double ioBufferSec = 0;  // one device cycle
};

// A latency a backend's threads publish and any thread reads.
class LatencyCell {
 public:
  void store(const StreamLatency& l) noexcept {
    in_.store(l.inputSec, std::memory_order_relaxed);
    out_.store(l.outputSec, std::memory_order_relaxed);
    io_.store(l.ioBufferSec, std::memory_order_relaxed);
  }
  void storeInput(double sec) noexcept { in_.store(sec, std::memory_order_relaxed); }
  void storeOutput(double sec) noexcept { out_.store(sec, std::memory_order_relaxed); }
  StreamLatency load() const noexcept {
    return {in_.load(std::memory_order_relaxed), out_.load(std::memory_order_relaxed),
            io_.load(std::memory_order_relaxed)};
  }

 private:
  std::atomic<double> in_{0}, out_{0}, io_{0};
};

class AudioDevices {
 public:
  enum class Change {
    DeviceAdded,        // a sink, source or physical port appeared
    DeviceRemoved,      // one went away
    DefaultChanged,     // the default device, or the active port of the one in use, changed
    InterruptionBegan,  // the server took the stream away (corked, suspended)
    InterruptionEnded,  // and gave it back; playing on is welcome
    ServerReturned,     // the server was lost and answers again: every stream on it is gone
  };
  using Listener = std::function<void(Change)>;

  virtual ~AudioDevices() = default;

  // Begins watching; idempotent.
  virtual void start() {}
  virtual AudioRoute currentRoute() const = 0;
  virtual std::vector<PortDescription> availableInputs() const = 0;
  // The input by uid (one of availableInputs()), or nullopt for the system's
  // choice; a running stream moves to it.
  virtual void setPreferredInput(std::optional<std::string> uid) = 0;
  virtual StreamLatency latency() const = 0;

  // The listener runs on the devices' own thread, or on whatever thread
  // calls a change in by hand (tests); never on a device thread. Clearing it
  // waits for a call under way.
  void setListener(Listener listener) {
    std::lock_guard lock(listenerMutex_);
    listener_ = std::move(listener);
  }

 protected:
  void report(Change change) const {
    std::lock_guard lock(listenerMutex_);
    if (listener_) listener_(change);
  }

 private:
  mutable std::mutex listenerMutex_;
  Listener listener_;
};

}  // namespace audio
