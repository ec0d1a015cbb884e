// The core's lifetime, queues, events, timers, clocks and services. The
// engine and session helpers are in engine_setup.cpp.

#include "modules/quenlow-audio/core/module_core.h"

#include <chrono>

#include "modules/quenlow-audio/desktop/zv_debug_log.h"
#include "platform/host_clock.h"

namespace {
double secondsSince1970() {
  // Returns the system clock's seconds since its epoch as a double, with the fraction kept.
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}
}  // namespace

// Each service comes from the environment when given, else from a default. devices_ reads
// engine_->backend(), which works because engine_ is declared, and therefore built, before it.
ModuleCore::ModuleCore(const nm::Module& events, const QuenlowAudioEnvironment& environment, FeatureHooks hooks)
    : events_(events),
      hooks_(std::move(hooks)),
      engine_(std::make_unique<audio::AudioEngine>(environment.backend ? environment.backend
                                                                       : audio::makeDefaultBackend())),
      queue_(environment.stateQueue ? environment.stateQueue : platform::makeSerialQueue(kStateQueueLabel)),
      mainQueue_(environment.mainQueue),
      session_(environment.session ? environment.session : &audio::AudioSession::shared()),
      devices_(environment.devices ? environment.devices : engine_->backend().devices()),
      recordPermission_(environment.recordPermission ? environment.recordPermission : makeGrantedRecordPermission()),
      monotonicSeconds_(environment.monotonicSeconds
                            ? environment.monotonicSeconds
                            : [] { return platform::HostClock::secondsForTicks(platform::HostClock::now()); }),
      wallClockSeconds_(environment.wallClockSeconds ? environment.wallClockSeconds : secondsSince1970),
      debugLog_(environment.debugLog.empty() ? std::filesystem::path(kDebugLogPath) : environment.debugLog) {}

// Unless releaseEngine ran first, engine_ is destroyed here, after every member declared below it,
// such as queue_ and the services.
ModuleCore::~ModuleCore() = default;

// A null main queue from the environment falls back to the platform main queue, looked up on each
// call.
platform::DispatchQueue& ModuleCore::mainQueue() const { return mainQueue_ ? *mainQueue_ : platform::mainQueue(); }

void ModuleCore::post(platform::Work work) const {
  // The strong hold keeps the owner alive until the work has run. If the owner is already gone,
  // the hold is null and the work still runs.
  queue_->post([hold = strongHold(), work = std::move(work)] { work(); });
}

void ModuleCore::postOnMain(platform::Work work) const {
  mainQueue().post([hold = strongHold(), work = std::move(work)] { work(); });
}

void ModuleCore::postIfAlive(platform::Work work) const {
  queue_->post([weak = weakHold(), work = std::move(work)] {
    // The owner is locked as the work starts and held until it ends, so it cannot go away partway
    // through.
    if (const auto alive = weak.lock()) work();
  });
}

void ModuleCore::postAfterIfAlive(platform::Duration delay, platform::Work work) const {
  // The same liveness check as postIfAlive is made when the delay ends, not when the work is
  // posted.
  queue_->postAfter(delay, [weak = weakHold(), work = std::move(work)] {
    if (const auto alive = weak.lock()) work();
  });
}

std::shared_ptr<platform::TimerSource> ModuleCore::startTicking(platform::Duration interval,
                                                                platform::Work tick) const {
  auto timer = queue_->makeTimer();
  timer->setHandler([weak = weakHold(), tick = std::move(tick)] {
    if (const auto alive = weak.lock()) tick();
  });
  // A zero start delay makes the first tick fire at once, then one fires every interval.
  timer->schedule(platform::Duration::zero(), interval, platform::Duration::zero());
  timer->resume();
  // The caller keeps the timer, and the handler holds the module only weakly. Ticks still fire
  // after the module is gone, but they do nothing.
  return timer;
}

void ModuleCore::emitOnMain(std::string name, nm::Object body) const {
  // The raw this is used only after the weak hold locks, so a dropped event never touches the
  // core.
  mainQueue().post([this, weak = weakHold(), name = std::move(name), body = std::move(body)] {
    if (const auto alive = weak.lock()) sendEvent(name, body);
  });
}

void ModuleCore::sendOnMain(std::string name, nm::Object body) const {
  // Here this is captured without a check. The strong hold added by postOnMain makes the event
  // send even if the owner has since let go.
  postOnMain([this, name = std::move(name), body = std::move(body)] { sendEvent(name, body); });
}

void ModuleCore::requestMic(std::function<void(bool)> completion) const {
  // Granted answers at once on the calling thread. Undetermined passes the completion to the
  // provider, which answers later. Denied, and any other value, falls through to false below.
  switch (recordPermission_->current()) {
    case RecordPermission::State::Granted: completion(true); return;
    case RecordPermission::State::Undetermined: recordPermission_->request(std::move(completion)); return;
    case RecordPermission::State::Denied: break;
  }
  completion(false);
}
