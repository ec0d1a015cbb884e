#pragma once
// What every feature of the audio module runs on: the module's lifetime, the
// state queue and the main queue, events to JavaScript, timers, the clocks,
// the record permission, and the engine with its nodes and the audio session.
// The features receive it by reference. It knows none of them: what they are
// doing it asks the module through FeatureHooks.
//
// Threads. The engine, the nodes' graph and the session settings change on
// the state queue (and in the creation action, before any call arrives); the
// queues, the events, the clocks and the holds are for any thread.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "audio/devices/audio_session.h"
#include "audio/graph/audio_engine.h"
#include "audio/pcm_buffer.h"
#include "modules/framework/nm.h"
#include "modules/quenlow-audio/core/engine_nodes.h"
#include "modules/quenlow-audio/core/feature_test_access.h"
#include "modules/quenlow-audio/core/quenlow_audio_environment.h"
#include "platform/dispatch.h"

// Which features are running now; each flag as its feature answers it.
struct FeatureActivity {
  bool metronome = false;
  bool tuner = false;
  bool recording = false;
  bool calibrating = false;
  bool transport = false;
  bool piano = false;

  bool usesInput() const { return tuner || recording || calibrating; }
  bool needsEngine() const { return metronome || usesInput() || transport || piano; }
};

// What the core asks of the features; the module that holds them answers.
struct FeatureHooks {
  std::function<FeatureActivity()> activity;
  // The engine has just been started afresh.
  std::function<void()> engineStarted;
};

class ModuleCore {
 public:
  static constexpr const char* kStateQueueLabel = "com.harbenlode.arbelune.scheduler";
  using Buffer = audio::BufferRef;

  // `events` is the module whose event sender the events go through.
  ModuleCore(const nm::Module& events, const QuenlowAudioEnvironment& environment, FeatureHooks hooks);
  ~ModuleCore();
  ModuleCore(const ModuleCore&) = delete;
  ModuleCore& operator=(const ModuleCore&) = delete;

  // ---- The module's lifetime. ----
  // Set once by the module's maker, as soon as the module is shared.
  void setOwner(std::weak_ptr<void> owner) { owner_ = std::move(owner); }
  // Work holding a strong hold always runs; work holding a weak one does
  // nothing once the module is gone.
  std::shared_ptr<void> strongHold() const { return owner_.lock(); }
  const std::weak_ptr<void>& weakHold() const { return owner_; }

  // ---- Queues and timers. ----
  platform::DispatchQueue& stateQueue() const { return *queue_; }
  platform::DispatchQueue& mainQueue() const;
  // Run `work` on the state queue, or on the main queue, the module held
  // until it has run.
  void post(platform::Work work) const;
  void postOnMain(platform::Work work) const;
  // Run `work` on the state queue, now or after `delay`, only if the module
  // still lives by then.
  void postIfAlive(platform::Work work) const;
  void postAfterIfAlive(platform::Duration delay, platform::Work work) const;
  // A timer on the state queue that runs `tick` every interval, the first
  // time at once, for as long as the module lives.
  std::shared_ptr<platform::TimerSource> startTicking(platform::Duration interval, platform::Work tick) const;

  // ---- Events to JavaScript. ----
  // Posted to the main queue holding the module weakly: dropped once it is gone.
  void emitOnMain(std::string name, nm::Object body) const;
  // Posted to the main queue holding the module strongly: always sent.
  void sendOnMain(std::string name, nm::Object body) const;
  // Sent at once, on the calling thread.
  void sendEvent(const std::string& name, const nm::Object& body) const { events_.sendEvent(name, body); }
  std::shared_ptr<nm::HostContext> hostContext() const { return events_.context(); }

  // ---- Clocks and services. ----
  double monotonicSeconds() const { return monotonicSeconds_(); }
  double wallClockSeconds() const { return wallClockSeconds_(); }
  platform::HostTime hostNow() const { return engine_->backend().hostNow(); }
  const std::filesystem::path& debugLog() const { return debugLog_; }
  // The record-permission step: `completion` gets whether the input may be
  // used, at once or later on the provider's thread.
  void requestMic(std::function<void(bool)> completion) const;

  // ---- The engine, its nodes and the session. ----
  audio::AudioEngine& engine() const { return *engine_; }
  const EngineNodes& nodes() const { return nodes_; }
  audio::AudioSession& session() const { return *session_; }
  // The engine's rate: the device's, else 44100 Hz; set by setupEngine.
  double engineRate() const { return sampleRate; }
  FeatureActivity activity() const { return hooks_.activity(); }

  // Creation: the session for output, the engine rate, the graph and the
  // keep-alive buffer; then hands the session the module's devices.
  void setupEngine();
  void useDevices();
  // Category and mode for what runs now (input also when `forceInput`).
  void configureSession(bool forceInput);
  // As configureSession(false), but set afresh unless an input feature runs.
  void reconfigureSessionForOutput();
  void setMeasurementModeLocked(bool on);
  bool ensureEngineStarted();
  void stopEngineIfIdle();
  // Loops the silent buffer on the keep-alive player while the engine runs.
  void playKeepAlive() const;
  // (input latency + output latency + I/O buffer duration) of the session, in milliseconds.
  double reportedLatencyMs() const;
  // Destruction: once the engine has stopped, no device callback can touch
  // what the features hold.
  void releaseEngine() { engine_.reset(); }

 private:
  friend struct FeatureTestAccess;

  const nm::Module& events_;
  FeatureHooks hooks_;
  std::weak_ptr<void> owner_;
  std::unique_ptr<audio::AudioEngine> engine_;
  EngineNodes nodes_;
  std::shared_ptr<platform::DispatchQueue> queue_;
  platform::DispatchQueue* mainQueue_;
  audio::AudioSession* session_;
  std::shared_ptr<audio::AudioDevices> devices_;
  std::shared_ptr<RecordPermission> recordPermission_;
  std::function<double()> monotonicSeconds_;
  std::function<double()> wallClockSeconds_;
  std::filesystem::path debugLog_;

  double sampleRate = 44100;  // written during the creation action
  std::optional<Buffer> silentBuffer;
  bool measurementMode = false;
  bool sessionConfigured = false;
};
