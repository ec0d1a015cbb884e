// The four observers of the session and the engine: interruptions, engine
// configuration changes, media-services resets and route changes. Each runs
// on the thread that posts its notification; it only reads the session and
// posts work to the state queue (or "onRoute" to the main queue). The
// session's notifications come on the centre of the module's session, from
// any sender; the engine's only from the module's engine.

#include <any>
#include <optional>

#include "modules/quenlow-audio/quenlow_audio_module.h"

namespace SessionNotification = audio::SessionNotification;

namespace {

// The entry when it holds an unsigned integer; any other type counts as absent.
std::optional<uint64_t> unsignedEntry(const platform::UserInfo& info, const char* key) {
  const auto found = info.find(key);
  if (found == info.end()) return std::nullopt;
  const std::any& v = found->second;
  if (const auto* u = std::any_cast<uint64_t>(&v)) return *u;
  if (const auto* u = std::any_cast<uint32_t>(&v)) return *u;
  if (const auto* u = std::any_cast<unsigned long long>(&v)) return *u;
  return std::nullopt;
}

}  // namespace

void QuenlowAudioModule::observeRouteChanges() {
  core_.session().notifications().addObserver(
      SessionNotification::RouteChange, weak_from_this(),
      [weak = weak_from_this()](const platform::Notification& n) {
        if (auto self = weak.lock()) self->handleRouteChange(n);
      });
}

void QuenlowAudioModule::observeInterruptions() {
  core_.session().notifications().addObserver(
      SessionNotification::Interruption, weak_from_this(),
      [weak = weak_from_this()](const platform::Notification& n) {
        if (auto self = weak.lock()) self->handleInterruption(n);
      });
}

void QuenlowAudioModule::observeConfigurationChange() {
  platform::NotificationCenter::shared().addObserver(
      audio::kEngineConfigurationChangeNotification, weak_from_this(),
      [weak = weak_from_this()](const platform::Notification&) {
        if (auto self = weak.lock()) self->handleConfigurationChange();
      },
      &core_.engine());
}

void QuenlowAudioModule::observeMediaServicesReset() {
  core_.session().notifications().addObserver(
      SessionNotification::MediaServicesWereReset, weak_from_this(),
      [weak = weak_from_this()](const platform::Notification&) {
        if (auto self = weak.lock()) self->handleMediaServicesReset();
      });
}

void QuenlowAudioModule::handleInterruption(const platform::Notification& n) {
  const auto type = unsignedEntry(n.userInfo, SessionNotification::InterruptionTypeKey);
  // One that begins changes nothing: whatever ran keeps its flag.
  if (type != audio::InterruptionType::Ended) return;
  const auto options = unsignedEntry(n.userInfo, SessionNotification::InterruptionOptionKey);
  if (options && (*options & audio::kInterruptionOptionShouldResume)) {
    resumeAfterInterruption();
    return;
  }
  core_.stateQueue().post([weak = weak_from_this()] {
    auto self = weak.lock();
    if (self && self->metronome_.isRunning()) self->metronome_.stopMetronomeLocked();
  });
}

void QuenlowAudioModule::handleConfigurationChange() { resumeAfterInterruption(); }

// The reset goes first on the serial queue, so the recovery starts the
// engine afresh.
void QuenlowAudioModule::handleMediaServicesReset() {
  core_.stateQueue().post([weak = weak_from_this()] {
    auto self = weak.lock();
    if (!self) return;
    self->core_.engine().stop();
    self->core_.engine().reset();
    self->piano_.reloadOnNextUse();
  });
  resumeAfterInterruption();
}

void QuenlowAudioModule::handleRouteChange(const platform::Notification& n) {
  // Held strongly: every route change reaches JavaScript.
  mainQueue().post([self = shared_from_this(), route = routeDict()] { self->sendEvent("onRoute", route); });
  const auto reason = unsignedEntry(n.userInfo, SessionNotification::RouteChangeReasonKey);
  if (reason == audio::RouteChangeReason::NewDeviceAvailable || reason == audio::RouteChangeReason::OldDeviceUnavailable)
    resumeAfterInterruption();
}
