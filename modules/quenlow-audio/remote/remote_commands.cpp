// Remote commands: the fourteen system-wide names that toggle and nudge the
// metronome or navigate the application, the pending command left in the
// user defaults, and the shared state JavaScript reads back.

#include <algorithm>
#include <cmath>
#include <string>

#include "modules/quenlow-audio/desktop/zv_debug_log.h"
#include "modules/quenlow-audio/metronome_shared.h"
#include "modules/quenlow-audio/quenlow_audio_module.h"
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

void QuenlowAudioModule::defineRemoteFunctions(nm::ModuleDefinition& d) {
  // Live activities are a lock-screen feature this desktop does not have.
  d.function("startLiveActivity", [] {});
  d.function("endLiveActivity", [] {});
  d.function("getSharedState", [this] {
    return nm::Object{{"bpm", std::llround(bpm.load())},
                      {"isPlaying", metronomeRunning.load()},
                      {"seq", activitySeq.load()}};
  });
}

// The lock makes a destruction that overtakes the posted registration safe:
// it either waits for the registration and cancels it, or comes first, and
// the registration then does nothing.
void QuenlowAudioModule::registerDarwinObserver() {
  std::lock_guard lock(notifyMutex);
  if (destroyed_ || darwinObserverRegistered) return;
  darwinObserverRegistered = true;
  for (const std::string& name : registrationNames()) {
    int32_t token = 0;
    const uint32_t status = notifyCenter_->registerDispatch(
        name, mainQueue(),
        [weak = weak_from_this(), name] {
          if (auto self = weak.lock()) self->handleDarwin(name);
        },
        token);
    if (status != kNotifyStatusOk) {
      zvDebugLog("darwin register FAILED (" + std::to_string(status) + ") for " + name, debugLog_);
      continue;
    }
    notifyTokens.push_back(token);
  }
  zvDebugLog("darwin observers registered: " + std::to_string(notifyTokens.size()), debugLog_);
}

void QuenlowAudioModule::unregisterDarwinObserver() {
  std::lock_guard lock(notifyMutex);
  if (!darwinObserverRegistered) return;
  darwinObserverRegistered = false;
  for (const int32_t token : notifyTokens) notifyCenter_->cancel(token);
  notifyTokens.clear();
}

void QuenlowAudioModule::handleDarwin(const std::string& name) {
  if (name.starts_with(kUiCommandPrefix)) {
    zvDebugLog("ui command: " + name, debugLog_);
    sendEvent("onUiCommand", {{"command", name.substr(kUiCommandPrefix.size())}});
    return;
  }
  queue->post([self = shared_from_this(), name] { self->runMetronomeCommandLocked(name); });
}

void QuenlowAudioModule::runMetronomeCommandLocked(const std::string& name) {
  userDefaults_->removeObjectForKey(kPendingCommandKey);
  activitySeq += 1;
  if (name == MetronomeSignal::toggle) {
    if (metronomeRunning) {
      stopMetronomeLocked();
    } else {
      startMetronomeLocked(std::nullopt, 0);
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
void QuenlowAudioModule::nudgeBpm(int64_t delta) {
  const double nudged = std::round(bpm.load()) + static_cast<double>(delta);
  bpm = std::clamp(nudged, kMinNudgedBpm, kMaxNudgedBpm);
}

void QuenlowAudioModule::consumePendingIntentCommand() {
  const auto pending = userDefaults_->objectForKey(kPendingCommandKey);
  if (!pending || !pending->is_object()) return;
  const auto name = pending->find("name");
  const auto ts = pending->find("ts");
  if (name == pending->end() || !name->is_string() || ts == pending->end() || !ts->is_number()) return;
  userDefaults_->removeObjectForKey(kPendingCommandKey);
  if (wallClockSeconds_() - ts->get<double>() < kPendingCommandLifetimeSec) handleDarwin(name->get<std::string>());
}
