#pragma once
// The audio session: what kind of audio work the application asks for, and
// what the machine's devices offer it. On Linux category, mode and options
// change nothing on the sound server; the session keeps what was set and
// answers it back, which is what callers test before configuring again.
// Routes, inputs and latencies come from the devices it is given; their
// changes, and a category change that adds or removes the input, are posted
// as notifications on its notification centre (the shared one) with the
// session as sender. Tests derive from it to watch or fail calls, with a
// centre of their own.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "audio/devices/audio_devices.h"
#include "platform/notification_center.h"

namespace audio {

enum class SessionCategory { Ambient, Playback, PlayAndRecord };
enum class SessionMode { Default, Measurement };

// Option bits as the application passes them.
namespace SessionOptions {
inline constexpr uint32_t MixWithOthers = 1;
inline constexpr uint32_t DefaultToSpeaker = 8;
inline constexpr uint32_t AllowBluetoothA2DP = 32;
}  // namespace SessionOptions

namespace SetActiveOptions {
inline constexpr uint32_t NotifyOthersOnDeactivation = 1;
}  // namespace SetActiveOptions

// The session's notifications and their user-info entries (unsigned integers).
namespace SessionNotification {
inline constexpr const char* RouteChange = "AudioSessionRouteChange";
inline constexpr const char* Interruption = "AudioSessionInterruption";
inline constexpr const char* MediaServicesWereReset = "AudioSessionMediaServicesWereReset";
inline constexpr const char* RouteChangeReasonKey = "AudioSessionRouteChangeReason";
inline constexpr const char* InterruptionTypeKey = "AudioSessionInterruptionType";
inline constexpr const char* InterruptionOptionKey = "AudioSessionInterruptionOptions";
}  // namespace SessionNotification

namespace RouteChangeReason {
inline constexpr uint64_t NewDeviceAvailable = 1;
inline constexpr uint64_t OldDeviceUnavailable = 2;
inline constexpr uint64_t CategoryChange = 3;
inline constexpr uint64_t RouteConfigurationChange = 8;
}  // namespace RouteChangeReason

namespace InterruptionType {
inline constexpr uint64_t Ended = 0;
inline constexpr uint64_t Began = 1;
}  // namespace InterruptionType

inline constexpr uint64_t kInterruptionOptionShouldResume = 1;

class AudioSession {
 public:
  struct OwnNotifications {};
  AudioSession() = default;
  // A session that posts on a centre of its own, not the shared one.
  explicit AudioSession(OwnNotifications) : ownCentre_(std::make_unique<platform::NotificationCenter>()) {}
  virtual ~AudioSession();
  AudioSession(const AudioSession&) = delete;
  AudioSession& operator=(const AudioSession&) = delete;

  // The process-wide session.
  static AudioSession& shared();

  virtual bool setPreferredIOBufferDuration(double seconds);
  virtual bool setCategory(SessionCategory category, SessionMode mode, uint32_t options);
  virtual bool setActive(bool active, uint32_t options = 0);
  // nullopt: the system's choice.
  virtual bool setPreferredInput(std::optional<PortDescription> port);

  SessionCategory category() const;
  SessionMode mode() const;
  uint32_t options() const;
  double preferredIOBufferDuration() const;
  bool isActive() const;
  bool wantsInput() const { return category() == SessionCategory::PlayAndRecord; }
  std::optional<PortDescription> preferredInput() const;

  // Where the session's notifications are posted.
  platform::NotificationCenter& notifications() const {
    return ownCentre_ ? *ownCentre_ : platform::NotificationCenter::shared();
  }

  // The devices reported from now on; nullptr: none (no route, no inputs).
  void useDevices(std::shared_ptr<AudioDevices> devices);
  // The route carries inputs only while the category records.
  AudioRoute currentRoute() const;
  std::vector<PortDescription> availableInputs() const;
  double inputLatency() const;
  double outputLatency() const;
  double ioBufferDuration() const;

 private:
  std::shared_ptr<AudioDevices> devices() const;
  void deviceChanged(AudioDevices::Change change) const;
  void postRouteChange(uint64_t reason) const;

  const std::unique_ptr<platform::NotificationCenter> ownCentre_;
  mutable std::mutex mutex_;
  SessionCategory category_ = SessionCategory::Ambient;
  SessionMode mode_ = SessionMode::Default;
  uint32_t options_ = 0;
  double ioBufferDuration_ = 0;
  bool active_ = false;
  std::optional<PortDescription> preferredInput_;
  std::shared_ptr<AudioDevices> devices_;
};

}  // namespace audio
