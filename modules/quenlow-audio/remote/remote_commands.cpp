// Remote commands: the fourteen system-wide names that toggle and nudge the
// metronome or navigate the application, the pending command left in the
// user defaults, and the shared state JavaScript reads back.

#include <algorithm>
#include <cmath>
#include <string>

#include "modules/quenlow-audio/remote/remote_commands.h"

#include "modules/quenlow-audio/core/module_core.h"
#include "modules/quenlow-audio/desktop/zv_debug_log.h"
#include "modules/quenlow-audio/metronome/metronome.h"
#include "modules/quenlow-audio/metronome_shared.h"
#include "modules/quenlow-audio/remote/notify_center.h"
#include "platform/user_defaults.h"

namespace {

constexpr const char* kPendingCommandKey = "zv.metronome.pendingCommand";
constexpr double kPendingCommandLifetimeSec = 8.0;
constexpr double kMinNudgedBpm = 30;
constexpr double kMaxNudgedBpm = 300;

// The metronome's names, then the navigation names.
std::vector<std::string> registrationNames() {
  std::vector<std::string> names(MetronomeSignal::all.begin(), MetronomeSignal::all.end());
  const auto& ui = uiSignals();
  names.insert(names.end(), ui.begin(), ui.end());
  return names;
}

}  // namespace

RemoteCommands::RemoteCommands(ModuleCore& core, Metronome& metronome, std::shared_ptr<NotifyCenter> notifyCenter,
                               std::shared_ptr<platform::UserDefaults> userDefaults)
    : core_(core),
      metronome_(metronome),
      notifyCenter_(notifyCenter ? std::move(notifyCenter) : makeSessionBusNotifyCenter()),
      userDefaults_(userDefaults ? std::move(userDefaults) : platform::standardUserDefaults()) {}

void RemoteCommands::defineFunctions(nm::ModuleDefinition& d) {
  // Live activities are a lock-screen feature this desktop does not have.
  d.function("startLiveActivity", [] {});
  d.function("endLiveActivity", [] {});
  d.function("getSharedState", [this] {
    return nm::Object{{"bpm", std::llround(metronome_.currentBpm())},
                      {"isPlaying", metronome_.isRunning()},
                      {"seq", activitySeq.load()}};
  });
}

// The lock makes a destruction that overtakes the posted registration safe:
// it either waits for the registration and cancels it, or comes first, and
// the registration then does nothing.
void RemoteCommands::registerDarwinObserver() {
  const auto registrations = notifyMutex.lock();
  if (registrations->destroyed || registrations->darwinObserverRegistered) return;
  registrations->darwinObserverRegistered = true;
  for (const std::string& name : registrationNames()) {
    int32_t token = 0;
    const uint32_t status = notifyCenter_->registerDispatch(
        name, core_.mainQueue(),
        [this, weak = core_.weakHold(), name] {
          if (const auto alive = weak.lock()) handleDarwin(name);
        },
        token);
    if (status != kNotifyStatusOk) {
      zvDebugLog("darwin register FAILED (" + std::to_string(status) + ") for " + name, core_.debugLog());
      continue;
    }
    registrations->notifyTokens.push_back(token);
  }
  zvDebugLog("darwin observers registered: " + std::to_string(registrations->notifyTokens.size()), core_.debugLog());
}

void RemoteCommands::markDestroyed() { notifyMutex.lock()->destroyed = true; }

void RemoteCommands::unregisterDarwinObserver() {
  const auto registrations = notifyMutex.lock();
  if (!registrations->darwinObserverRegistered) return;
  registrations->darwinObserverRegistered = false;
  for (const int32_t token : registrations->notifyTokens) notifyCenter_->cancel(token);
  registrations->notifyTokens.clear();
}

void RemoteCommands::handleDarwin(const std::string& name) {
  if (name.starts_with(kUiCommandPrefix)) {
    zvDebugLog("ui command: " + name, core_.debugLog());
    core_.sendEvent("onUiCommand", {{"command", name.substr(kUiCommandPrefix.size())}});
    return;
  }
  core_.post([this, name] { runMetronomeCommandLocked(name); });
}

void RemoteCommands::runMetronomeCommandLocked(const std::string& name) {
  userDefaults_->removeObjectForKey(kPendingCommandKey);
  activitySeq += 1;
  if (name == MetronomeSignal::toggle) {
    if (metronome_.isRunning()) {
      metronome_.stopMetronomeLocked();
    } else {
      metronome_.startMetronomeLocked(std::nullopt, 0);
    }
  } else if (name == MetronomeSignal::plus5) {
    nudgeBpm(5);
  } else if (name == MetronomeSignal::minus5) {
    nudgeBpm(-5);
  } else if (name == MetronomeSignal::plus1) {
    nudgeBpm(1);
  } else if (name == MetronomeSignal::minus1) {
    nudgeBpm(-1);
  }
}

// A running metronome takes the new tempo from its next unscheduled tick on:
// the ticks already scheduled stay where they are, so nothing doubles or drops.
void RemoteCommands::nudgeBpm(int64_t delta) {
  const double nudged = std::round(metronome_.currentBpm()) + static_cast<double>(delta);
  metronome_.setBpmLocked(std::clamp(nudged, kMinNudgedBpm, kMaxNudgedBpm));
}

void RemoteCommands::consumePendingIntentCommand() {
  const auto pending = userDefaults_->objectForKey(kPendingCommandKey);
  if (!pending || !pending->is_object()) return;
  const auto name = pending->find("name");
  const auto ts = pending->find("ts");
  if (name == pending->end() || !name->is_string() || ts == pending->end() || !ts->is_number()) return;
  userDefaults_->removeObjectForKey(kPendingCommandKey);
  if (core_.wallClockSeconds() - ts->get<double>() < kPendingCommandLifetimeSec) handleDarwin(name->get<std::string>());
}
