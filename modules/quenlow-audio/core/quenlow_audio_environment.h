#pragma once
// What the audio module runs on. Hosts take the defaults; tests hand in
// manual queues, a manually stepped device and a session that records its
// calls.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "audio/devices/audio_session.h"
#include "audio/devices/device_backend.h"
#include "audio/midi/midi_service.h"
#include "modules/quenlow-audio/recording/record_permission.h"
#include "modules/quenlow-audio/transport/video_player.h"
#include "modules/quenlow-audio/views/quenlow_views.h"
#include "platform/dispatch.h"

namespace platform {
class SecureStore;
class UserDefaults;
}  // namespace platform

class NotifyCenter;
class DesktopHost;

struct QuenlowAudioEnvironment {
  std::shared_ptr<platform::DispatchQueue> stateQueue;  // default: the labelled serial queue
  platform::DispatchQueue* mainQueue = nullptr;          // default: platform::mainQueue()
  std::shared_ptr<audio::DeviceBackend> backend;          // default: audio::makeDefaultBackend()
  std::shared_ptr<audio::AudioDevices> devices;           // default: the backend's
  audio::AudioSession* session = nullptr;                 // default: audio::AudioSession::shared()
  std::optional<uint32_t> noiseSeed;                      // default: random
  VideoPlayerFactory videoPlayerFactory;                  // default: none, "videoAttach" leaves no player
  std::shared_ptr<RecordPermission> recordPermission;     // default: always granted
  std::function<double()> monotonicSeconds;               // default: the host clock, in seconds
  std::shared_ptr<audio::midi::Service> midiService;      // default: JACK MIDI, else the ALSA sequencer
  QuenlowViewFactories views;                             // default: none, the views make nothing
  std::shared_ptr<NotifyCenter> notifyCenter;             // default: the user's session bus
  std::shared_ptr<platform::UserDefaults> userDefaults;   // default: the standard JSON file
  std::function<double()> wallClockSeconds;               // default: seconds since 1970
  std::filesystem::path debugLog;                         // default: kDebugLogPath
  std::shared_ptr<DesktopHost> desktop;                   // default: none, no window to act on
  std::shared_ptr<platform::SecureStore> secureStore;     // default: the Secret Service
};
