// The four observers of the session and the engine: interruptions, engine
// configuration changes, media-services resets and route changes. Each runs
// on the thread that posts its notification; it only reads the session and
// posts work to the state queue (or "onRoute" to the main queue). The
// session's notifications come on the centre of the module's session, from
// any sender; the engine's only from the module's engine.

#include <any>
#include <optional>

#include "modules/quenlow-audio/core/module_core.h"
#include "modules/quenlow-audio/metronome/metronome.h"
#include "modules/quenlow-audio/piano/piano.h"
#include "modules/quenlow-audio/session/session.h"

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

void Session::observeRouteChanges() {
  core_.session().notifications().addObserver(
      SessionNotification::RouteChange, core_.weakHold(),
      [this](const platform::Notification& n) { handleRouteChange(n); });
}

void Session::observeInterruptions() {
  core_.session().notifications().addObserver(
      SessionNotification::Interruption, core_.weakHold(),
      [this](const platform::Notification& n) { handleInterruption(n); });
}

void Session::observeConfigurationChange() {
  platform::NotificationCenter::shared().addObserver(
      audio::kEngineConfigurationChangeNotification, core_.weakHold(),
      [this](const platform::Notification&) { handleConfigurationChange(); }, &core_.engine());
}

void Session::observeMediaServicesReset() {
  core_.session().notifications().addObserver(
      SessionNotification::MediaServicesWereReset, core_.weakHold(),
      [this](const platform::Notification&) { handleMediaServicesReset(); });
}

void Session::handleInterruption(const platform::Notification& n) {
  const auto type = unsignedEntry(n.userInfo, SessionNotification::InterruptionTypeKey);
  // One that begins changes nothing: whatever ran keeps its flag.
  if (type != audio::InterruptionType::Ended) return;
  const auto options = unsignedEntry(n.userInfo, SessionNotification::InterruptionOptionKey);
  if (options && (*options & audio::kInterruptionOptionShouldResume)) {
    resumeAfterInterruption();
    return;
  }
  core_.postIfAlive([this] {
    if (metronome_.isRunning()) metronome_.stopMetronomeLocked();
  });
}

void Session::handleConfigurationChange() { resumeAfterInterruption(); }

// The reset goes first on the serial queue, so the recovery starts the
// engine afresh.
void Session::handleMediaServicesReset() {
  core_.postIfAlive([this] {
    core_.engine().stop();
    core_.engine().reset();
    piano_.reloadOnNextUse();
  });
  resumeAfterInterruption();
}

void Session::handleRouteChange(const platform::Notification& n) {
  // Held strongly: every route change reaches JavaScript.
  core_.sendOnMain("onRoute", routeDict());
  const auto reason = unsignedEntry(n.userInfo, SessionNotification::RouteChangeReasonKey);
  if (reason == audio::RouteChangeReason::NewDeviceAvailable || reason == audio::RouteChangeReason::OldDeviceUnavailable)
    resumeAfterInterruption();
}
