#pragma once
// Remote commands: the fourteen system-wide names that toggle and nudge the
// metronome or navigate the application, the pending command left in the
// user defaults, and the shared state JavaScript reads back.
//
// Threads. Registration runs on the main queue and cancellation in the
// destruction action, both under notifyMutex; the handler runs on the main
// queue (or in the creation action, for a pending command) and the metronome
// commands on the state queue; activitySeq is read on the JavaScript thread.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "modules/framework/nm.h"
#include "modules/quenlow-audio/core/feature_test_access.h"
#include "platform/guarded.h"

namespace platform {
class UserDefaults;
}

class ModuleCore;
class Metronome;
class NotifyCenter;

class RemoteCommands {
 public:
  // Without a centre, the user's session bus; without defaults, the standard file.
  RemoteCommands(ModuleCore& core, Metronome& metronome, std::shared_ptr<NotifyCenter> notifyCenter,
                 std::shared_ptr<platform::UserDefaults> userDefaults);

  // "startLiveActivity", "endLiveActivity" and "getSharedState".
  void defineFunctions(nm::ModuleDefinition& d);

  // Observes every name; posted to the main queue by the creation action.
  void registerDarwinObserver();
  // The destruction action's first step: a registration still to come does nothing.
  void markDestroyed();
  // The destruction action's last step.
  void unregisterDarwinObserver();
  // The creation action's step: a recent pending command runs now.
  void consumePendingIntentCommand();

 private:
  friend struct FeatureTestAccess;

  struct Registrations {
    bool destroyed = false;
    bool darwinObserverRegistered = false;
    std::vector<int32_t> notifyTokens;
  };

  void handleDarwin(const std::string& name);
  void runMetronomeCommandLocked(const std::string& name);
  void nudgeBpm(int64_t delta);

  ModuleCore& core_;
  Metronome& metronome_;
  std::shared_ptr<NotifyCenter> notifyCenter_;
  std::shared_ptr<platform::UserDefaults> userDefaults_;
  platform::Guarded<Registrations> notifyMutex;
  std::atomic<int64_t> activitySeq{0};
};
