#include "modules/quenlow-audio/quenlow_audio_module.h"

#include <chrono>

#include "audio/graph/reverb_node.h"
#include "audio/graph/sampler_node.h"
#include "audio/graph/time_pitch_node.h"

#include "modules/quenlow-audio/desktop/desktop_host.h"
#include "modules/quenlow-audio/desktop/zv_debug_log.h"
#include "modules/quenlow-audio/piano/midi_input_manager.h"
#include "modules/quenlow-audio/remote/notify_center.h"
#include "modules/quenlow-audio/zv_numbers.h"
#include "platform/secure_store.h"
#include "platform/user_defaults.h"

namespace {
// Bounds on values JavaScript may pass where the module itself has none.
constexpr double kMaxAlignDelaySec = 3600;
// The keychain service of the secure store's items.
constexpr const char* kSecureService = "com.harbenlode.arbelune.secure";

double secondsSince1970() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}
}  // namespace

std::shared_ptr<QuenlowAudioModule> QuenlowAudioModule::make(std::weak_ptr<nm::HostContext> context,
                                                             QuenlowAudioEnvironment environment) {
  return std::make_shared<QuenlowAudioModule>(std::move(context), std::move(environment));
}

QuenlowAudioModule::QuenlowAudioModule(std::weak_ptr<nm::HostContext> context, QuenlowAudioEnvironment environment)
    : nm::Module(std::move(context)),
      engine(std::make_unique<audio::AudioEngine>(environment.backend ? environment.backend
                                                                      : audio::makeDefaultBackend())),
      queue(environment.stateQueue ? environment.stateQueue : platform::makeSerialQueue(kStateQueueLabel)),
      mainQueue_(environment.mainQueue),
      session_(environment.session ? environment.session : &audio::AudioSession::shared()),
      devices_(environment.devices ? environment.devices : engine->backend().devices()),
      videoPlayerFactory_(std::move(environment.videoPlayerFactory)),
      viewFactories_(std::move(environment.views)),
      recordPermission_(environment.recordPermission ? environment.recordPermission : makeGrantedRecordPermission()),
      midiService_(std::move(environment.midiService)),
      monotonicSeconds_(environment.monotonicSeconds
                            ? std::move(environment.monotonicSeconds)
                            : [] { return platform::HostClock::secondsForTicks(platform::HostClock::now()); }),
      notifyCenter_(environment.notifyCenter ? std::move(environment.notifyCenter) : makeSessionBusNotifyCenter()),
      userDefaults_(environment.userDefaults ? std::move(environment.userDefaults) : platform::standardUserDefaults()),
      wallClockSeconds_(environment.wallClockSeconds ? std::move(environment.wallClockSeconds) : secondsSince1970),
      debugLog_(environment.debugLog.empty() ? std::filesystem::path(kDebugLogPath) : std::move(environment.debugLog)),
      desktop_(std::move(environment.desktop)),
      secureStore_(environment.secureStore ? std::move(environment.secureStore)
                                           : platform::makeSecretServiceStore(kSecureService)),
      noise_(environment.noiseSeed ? *environment.noiseSeed : std::random_device{}()) {
  piano = std::make_shared<audio::SamplerNode>();
  pianoReverb = std::make_shared<audio::ReverbNode>();
  timePitchA = std::make_shared<audio::TimePitchNode>();
  timePitchB = std::make_shared<audio::TimePitchNode>();
}

// The engine goes first: once it has stopped, no device callback can touch
// the nodes and buffers that the other members hold.
QuenlowAudioModule::~QuenlowAudioModule() {
  if (timer) timer->cancel();
  engine.reset();
}

platform::DispatchQueue& QuenlowAudioModule::mainQueue() const {
  return mainQueue_ ? *mainQueue_ : platform::mainQueue();
}

nm::ModuleDefinition QuenlowAudioModule::definition() {
  nm::ModuleDefinition d("QuenlowAudio");
  d.events({"onBeat", "onTuner", "onRoute", "onTransport", "onRecordLevel", "onTunerError", "onMidiNote",
            "onMidiSources", "onUiCommand"});
  d.onCreate([this] { handleModuleCreate(); });
  d.onDestroy([this] { handleModuleDestroy(); });
  // Each feature adds its functions; the calls keep the function table's order.
  defineMetronomeFunctions(d);
  defineGrooveFunctions(d);
  defineScoreAudioFunctions(d);
  defineRemoteFunctions(d);
  defineTunerFunctions(d);
  defineSessionFunctions(d);
  defineRecordingFunctions(d);
  defineTempoFunctions(d);
  defineRenderFunctions(d);
  defineExtractFunctions(d);
  defineShareFunctions(d);
  defineCalibrationFunctions(d);
  defineRouteFunctions(d);
  defineTransportFunctions(d);
  defineWindowColourFunctions(d);
  defineWaveformFunctions(d);
  definePianoFunctions(d);
  defineMidiFunctions(d);
  defineLogAndKeychainFunctions(d);
  defineVideoFunctions(d);
  defineWindowFunctions(d);
  defineQuenlowViews(d, viewFactories_);
  return d;
}

void QuenlowAudioModule::defineMetronomeFunctions(nm::ModuleDefinition& d) {
  d.function("configure", [this](MetronomeConfigRecord r) {
    queue->post([self = shared_from_this(), r = std::move(r)] { self->configureLocked(r); });
  });
  d.function("isRunning", [this]() -> bool { return metronomeRunning.load(); });
  d.function("start", [this] { startMetronomeInternal(); });
  d.function("startAligned", [this](double delaySec, int64_t startBeatInBar) {
    startMetronomeAlignedInternal(delaySec, startBeatInBar);
  });
  d.function("stop", [this] { stopMetronomeInternal(); });
}

void QuenlowAudioModule::defineGrooveFunctions(nm::ModuleDefinition& d) {
  d.function("configureGroove", [this](GrooveConfigRecord r) {
    queue->post([self = shared_from_this(), r = std::move(r)] { self->configureGrooveLocked(r); });
  });
}

void QuenlowAudioModule::defineSessionFunctions(nm::ModuleDefinition& d) {
  d.function("setMeasurementMode", [this](bool on) {
    queue->post([self = shared_from_this(), on] { self->setMeasurementModeInternal(on); });
  });
}

void QuenlowAudioModule::definePianoFunctions(nm::ModuleDefinition& d) {
  // Posts a body that holds the module strongly: closures' work always runs.
  const auto onQueue = [this](auto body) { queue->post([self = shared_from_this(), body] { body(*self); }); };
  d.function("pianoSetup", [onQueue](std::string path) {
    onQueue([path](QuenlowAudioModule& m) { m.pianoSetupInternal(path); });
  });
  d.function("pianoSetProgram", [onQueue](int64_t program) {
    onQueue([program](QuenlowAudioModule& m) { m.pianoSetProgramInternal(program); });
  });
  d.function("compingStart", [onQueue](std::string chart, double fromBeat, double totalBeats) {
    onQueue([chart, fromBeat, totalBeats](QuenlowAudioModule& m) { m.compingStartInternal(chart, fromBeat, totalBeats); });
  });
  d.function("compingStop", [onQueue] { onQueue([](QuenlowAudioModule& m) { m.compingStopLocked(); }); });
  d.function("compingDetach", [this] {
    std::vector<int64_t> held;
    queue->sync([&] { held = compingDetachLocked(); });
    return held;
  });
  d.function("pianoNoteOn", [onQueue](int64_t note, int64_t velocity) {
    onQueue([note, velocity](QuenlowAudioModule& m) { m.pianoNoteOnInternal(note, velocity); });
  });
  d.function("pianoNoteOff", [onQueue](int64_t note) {
    onQueue([note](QuenlowAudioModule& m) { m.pianoNoteOffLocked(note); });
  });
  d.function("pianoSustain", [onQueue](bool on) { onQueue([on](QuenlowAudioModule& m) { m.pianoSustainLocked(on); }); });
  d.function("pianoSetTuning", [onQueue](double hz) {
    onQueue([hz](QuenlowAudioModule& m) { m.pianoSetTuningLocked(hz); });
  });
  d.function("pianoTeardown", [onQueue] { onQueue([](QuenlowAudioModule& m) { m.pianoTeardownInternal(); }); });
  d.function("pianoStopIfIdle", [onQueue] { onQueue([](QuenlowAudioModule& m) { m.pianoStopIfIdleInternal(); }); });
}

void QuenlowAudioModule::handleModuleCreate() {
  setupEngine();
  session().useDevices(devices_);
  observeRouteChanges();
  observeInterruptions();
  observeConfigurationChange();
  observeMediaServicesReset();
  mainQueue().post([self = shared_from_this()] { self->registerDarwinObserver(); });
  startMidiInput();
  consumePendingIntentCommand();
}

void QuenlowAudioModule::handleModuleDestroy() {
  {
    std::lock_guard lock(notifyMutex);
    destroyed_ = true;
  }
  if (midi) midi->stop();
  stopMetronomeInternal();
  stopTunerInternal();
  queue->post([self = shared_from_this()] {
    if (self->metronomeRunning) return;
    self->keepAlivePlayer->stop();
    self->stopEngineIfIdle();
  });
  unregisterDarwinObserver();
}

void QuenlowAudioModule::emitOnMain(std::string name, nm::Object body) {
  mainQueue().post([weak = weak_from_this(), name = std::move(name), body = std::move(body)] {
    if (auto self = weak.lock()) self->sendEvent(name, body);
  });
}

void QuenlowAudioModule::emitBeatOnMain(nm::Object body, double delaySeconds) {
  const int64_t generation = metronomeGen.load();
  const auto delay = std::chrono::nanoseconds(platform::HostClock::ticksForSeconds(delaySeconds));
  mainQueue().postAfter(delay, [weak = weak_from_this(), body = std::move(body), generation] {
    auto self = weak.lock();
    if (self && self->metronomeGen.load() == generation) self->sendEvent("onBeat", body);
  });
}

std::shared_ptr<platform::TimerSource> QuenlowAudioModule::startTicking(platform::Duration interval,
                                                                      void (QuenlowAudioModule::*tick)()) {
  auto timer = queue->makeTimer();
  timer->setHandler([weak = weak_from_this(), tick] {
    if (auto self = weak.lock()) (self.get()->*tick)();
  });
  timer->schedule(platform::Duration::zero(), interval, platform::Duration::zero());
  timer->resume();
  return timer;
}

void QuenlowAudioModule::startMetronomeInternal() {
  queue->post([self = shared_from_this()] { self->startMetronomeLocked(std::nullopt, 0); });
}

void QuenlowAudioModule::startMetronomeAlignedInternal(double delaySec, int64_t startBeatInBar) {
  // A delay that is not a finite number gets the shortest lead.
  const double delay = std::isfinite(delaySec) ? zvClamp(delaySec, 0, kMaxAlignDelaySec, 0) : 0;
  queue->post([self = shared_from_this(), delay, startBeatInBar] {
    self->startMetronomeLocked(delay, startBeatInBar);
  });
}

void QuenlowAudioModule::stopMetronomeInternal() {
  queue->post([self = shared_from_this()] { self->stopMetronomeLocked(); });
}
