// The audio session, the engine graph, and starting and stopping the engine.

#include "audio/graph/player_node.h"
#include "audio/graph/reverb_node.h"
#include "audio/graph/sampler_node.h"
#include "audio/graph/time_pitch_node.h"
#include "modules/quenlow-audio/core/module_core.h"
#include "modules/quenlow-audio/core/sound_buffers.h"
#include "platform/system_log.h"

using audio::AudioFormat;
using audio::SessionCategory;
using audio::SessionMode;
namespace SessionOptions = audio::SessionOptions;

// The category follows whether an input feature runs or forceInput is set, and Measurement mode
// applies only together with input. For example, a running tuner with measurementMode on gives
// PlayAndRecord with Measurement.
void ModuleCore::configureSession(bool forceInput) {
  const bool input = forceInput || activity().usesInput();
  const SessionCategory category = input ? SessionCategory::PlayAndRecord : SessionCategory::Playback;
  const SessionMode mode = input && measurementMode ? SessionMode::Measurement : SessionMode::Default;
  const uint32_t options =
      input ? SessionOptions::MixWithOthers | SessionOptions::DefaultToSpeaker | SessionOptions::AllowBluetoothA2DP
            : SessionOptions::MixWithOthers;
  // Options are not compared: a matching category and mode is enough.
  if (sessionConfigured && session().category() == category && session().mode() == mode) return;
  // The session reads durations in seconds, as reportedLatencyMs shows, so 0.005 asks for 5 ms.
  // This request is made on every real change, before the category.
  session().setPreferredIOBufferDuration(0.005);
  session().setCategory(category, mode, options);
  session().setActive(true);
  // Once this flag is set, later calls with an unchanged category and mode return early.
  sessionConfigured = true;
}

void ModuleCore::reconfigureSessionForOutput() {
  // Clearing the flag forces configureSession past its early return, so the settings are applied
  // again even when they match. While an input feature runs, an unchanged setting is left alone.
  if (!activity().usesInput()) sessionConfigured = false;
  configureSession(false);
}

void ModuleCore::setupEngine() {
  configureSession(false);
  const EngineNodes& n = nodes_;
  try {
    engine_->attach(n.player);
    engine_->attach(n.playerA);
    engine_->attach(n.playerB);
    engine_->attach(n.timePitchA);
    engine_->attach(n.timePitchB);
    // A device rate of zero or below falls back to 44100 Hz, and engineRate reports whichever is
    // chosen.
    const double deviceRate = engine_->outputNode().inputFormat(0).sampleRate;
    sampleRate = deviceRate > 0 ? deviceRate : 44100;
    // The units were attached before the engine knew its rate.
    n.timePitchA->prepare(AudioFormat::stereo(sampleRate));
    n.timePitchB->prepare(AudioFormat::stereo(sampleRate));
    const AudioFormat mono = AudioFormat::mono(sampleRate);
    auto& mixer = engine_->mainMixerNode();
    engine_->connect(*n.player, mixer, mono);
    // Each of these players, the keep-alive one included, feeds the main mixer in mono at the
    // engine rate.
    for (const auto& p : {n.bellPlayer, n.voicePlayer, n.kickPlayer, n.snarePlayer, n.hatPlayer, n.cymbalPlayer,
                          n.keepAlivePlayer}) {
      engine_->attach(p);
      engine_->connect(*p, mixer, mono);
    }
    // This is half a second at the engine rate, so 24000 frames at 48000 Hz. It stays empty if
    // allocation fails, and then playKeepAlive does nothing.
    silentBuffer = makeSilentBuffer(0.5, sampleRate);
    engine_->attach(n.piano);
    engine_->attach(n.pianoReverb);
    n.pianoReverb->loadFactoryPreset(audio::ReverbNode::Preset::MediumRoom);
    n.pianoReverb->setWetDryMix(18);
    const AudioFormat stereo = AudioFormat::stereo(sampleRate);
    // The piano chain runs piano to reverb to mixer, in stereo.
    engine_->connect(*n.piano, *n.pianoReverb, stereo);
    engine_->connect(*n.pianoReverb, mixer, stereo);
  } catch (const audio::GraphError& e) {
    platform::logSystem(std::string("[QuenlowAudio] engine graph: ") + e.what());
  }
}

void ModuleCore::useDevices() { session().useDevices(devices_); }

bool ModuleCore::ensureEngineStarted() {
  // An engine that is already running counts as success. Only a fresh, successful start calls the
  // engineStarted hook.
  if (engine_->isRunning()) return true;
  engine_->prepare();
  if (!engine_->start()) return false;
  hooks_.engineStarted();
  return true;
}

void ModuleCore::stopEngineIfIdle() {
  // The engine stops only when the metronome, tuner, recording, calibration, transport and piano
  // are all off.
  if (activity().needsEngine()) return;
  engine_->stop();
}

void ModuleCore::setMeasurementModeLocked(bool on) {
  // An unchanged value does nothing. A change reconfigures at once, but the mode only differs
  // while input is in use.
  if (on == measurementMode) return;
  measurementMode = on;
  configureSession(false);
}

void ModuleCore::playKeepAlive() const {
  if (!engine_->isRunning() || !silentBuffer) return;
  // Stopping first clears anything still scheduled. The silent buffer is then scheduled looping
  // and played again.
  nodes_.keepAlivePlayer->stop();
  nodes_.keepAlivePlayer->scheduleBuffer(*silentBuffer, std::nullopt, true);
  nodes_.keepAlivePlayer->play();
}

double ModuleCore::reportedLatencyMs() const {
  // For example, 0.004 s input + 0.006 s output + 0.005 s buffer = 0.015 s, which gives 15 ms.
  return (session().inputLatency() + session().outputLatency() + session().ioBufferDuration()) * 1000;
}
