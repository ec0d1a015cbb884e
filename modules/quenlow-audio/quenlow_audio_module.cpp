/*
 * Builds the module's core and features with the references they share, hands their functions and
 * events to JavaScript in one definition, starts the engine, devices and observers when the module
 * is created and stops them when it is destroyed. Each captured input buffer is passed on to the
 * recorder, the calibration and the tuner, in that order.
 */
#include "modules/quenlow-audio/quenlow_audio_module.h"

#include <random>

#include "audio/graph/player_node.h"
#include "modules/quenlow-audio/analysis/analysis_functions.h"
#include "modules/quenlow-audio/recording/extract_audio.h"
#include "modules/quenlow-audio/render/backing_render_functions.h"

// Use this rather than the constructor alone: only here does the core learn the shared owner it
// holds on to.
std::shared_ptr<QuenlowAudioModule> QuenlowAudioModule::make(std::weak_ptr<nm::HostContext> context,
                                                             QuenlowAudioEnvironment environment) {
  auto module = std::make_shared<QuenlowAudioModule>(std::move(context), std::move(environment));
  // The owner can only be set once a shared pointer to the module exists, which is after
  // construction.
  module->core_.setOwner(module);
  return module;
}

// Members are built in their declaration order, and each feature takes references to those built
// before it, so a new feature must be declared after everything it takes. The core's callbacks
// read features built after the core, so the core may call them only once construction has
// finished.
QuenlowAudioModule::QuenlowAudioModule(std::weak_ptr<nm::HostContext> context, QuenlowAudioEnvironment environment)
    : nm::Module(std::move(context)),
      viewFactories_(environment.views),
      core_(*this, environment, {[this] { return activity(); }, [this] { piano_.reloadOnNextUse(); }}),
      countIn_(core_),
      groove_(core_),
      piano_(core_),
      metronome_(core_, countIn_, groove_, piano_,
                 environment.noiseSeed ? *environment.noiseSeed : std::random_device{}()),
      midi_(core_, piano_, environment.midiService),
      transport_(core_, environment.videoPlayerFactory),
      inputTap_(core_, [this](const audio::PCMBuffer& buffer, const audio::AudioTime& when) {
        handleInputBuffer(buffer, when);
      }),
      recorder_(core_, inputTap_, metronome_, transport_),
      tuner_(core_, inputTap_),
      calibration_(core_, inputTap_, metronome_, recorder_),
      session_(core_, inputTap_, metronome_, transport_, piano_),
      remote_(core_, metronome_, environment.notifyCenter, environment.userDefaults),
      desktop_(core_, environment.desktop, environment.secureStore) {}

// The engine goes first: once it has stopped, no device callback can touch
// the nodes and buffers that the features hold.
QuenlowAudioModule::~QuenlowAudioModule() { core_.releaseEngine(); }

// One flag per feature, read afresh at each call; the core reaches it through the callback given
// at construction.
FeatureActivity QuenlowAudioModule::activity() const {
  return {.metronome = metronome_.isRunning(),
          .tuner = tuner_.isRunning(),
          .recording = recorder_.isRecording(),
          .calibrating = calibration_.isCalibrating(),
          .transport = transport_.isPlaying(),
          .piano = piano_.isActive()};
}

// The events are named first; the features' functions follow in a fixed order.
nm::ModuleDefinition QuenlowAudioModule::definition() {
  nm::ModuleDefinition d("QuenlowAudio");
  d.events({"onBeat", "onTuner", "onRoute", "onTransport", "onRecordLevel", "onTunerError", "onMidiNote",
            "onMidiSources", "onUiCommand"});
  d.onCreate([this] { handleModuleCreate(); });
  d.onDestroy([this] { handleModuleDestroy(); });
  // Each feature adds its functions; the calls keep the function table's order.
  metronome_.defineFunctions(d);
  groove_.defineFunctions(d);
  session_.defineScoreAudioFunctions(d);
  remote_.defineFunctions(d);
  tuner_.defineFunctions(d);
  session_.defineMeasurementFunctions(d);
  recorder_.defineFunctions(d);
  defineTempoFunctions(d);
  defineRenderFunctions(d);
  defineExtractFunctions(d);
  desktop_.defineShareFunctions(d);
  calibration_.defineFunctions(d);
  session_.defineRouteFunctions(d);
  transport_.defineTransportFunctions(d);
  desktop_.defineWindowColourFunctions(d);
  defineWaveformFunctions(d);
  piano_.defineFunctions(d);
  midi_.defineFunctions(d);
  desktop_.defineLogAndKeychainFunctions(d);
  transport_.defineVideoFunctions(d);
  desktop_.defineWindowFunctions(d);
  defineQuenlowViews(d, viewFactories_);
  return d;
}

// The engine is set up before the metronome makes its sounds and before the devices are used.
void QuenlowAudioModule::handleModuleCreate() {
  core_.setupEngine();
  metronome_.makeSounds();
  core_.useDevices();
  session_.observeRouteChanges();
  session_.observeInterruptions();
  session_.observeConfigurationChange();
  session_.observeMediaServicesReset();
  // Registered on the main thread rather than on the caller's.
  core_.postOnMain([this] { remote_.registerDarwinObserver(); });
  midi_.startMidiInput();
  remote_.consumePendingIntentCommand();
}

void QuenlowAudioModule::handleModuleDestroy() {
  remote_.markDestroyed();
  midi_.stopMidiInput();
  metronome_.stopMetronomeInternal();
  tuner_.stopTunerInternal();
  // On the core's queue: if the metronome is running by then, the engine and the keep-alive player
  // are left as they are.
  core_.post([this] {
    if (metronome_.isRunning()) return;
    core_.nodes().keepAlivePlayer->stop();
    core_.stopEngineIfIdle();
  });
  remote_.unregisterDarwinObserver();
}

// Audio input thread: all three listeners see every buffer, in this order.
void QuenlowAudioModule::handleInputBuffer(const audio::PCMBuffer& buffer, const audio::AudioTime& when) {
  recorder_.takeInputBuffer(buffer, when);
  calibration_.accumulateCalibration(buffer, when);
  tuner_.analyzeTuner(buffer);
}
