// The audio session, the engine graph, and starting and stopping the engine.

#include "audio/graph/reverb_node.h"
#include "audio/graph/sampler_node.h"
#include "audio/graph/time_pitch_node.h"
#include "modules/quenlow-audio/quenlow_audio_module.h"
#include "platform/system_log.h"

using audio::AudioFormat;
using audio::SessionCategory;
using audio::SessionMode;
namespace SessionOptions = audio::SessionOptions;

// Input is needed only when forced or while the tuner, recording or calibration runs. Only then is
// the category PlayAndRecord, and Measurement mode applies only with input, so measurementMode has
// no effect during plain playback.
void QuenlowAudioModule::configureSession(bool forceInput) {
  const bool input = forceInput || tunerRunning || recording || calibrating;
  const SessionCategory category = input ? SessionCategory::PlayAndRecord : SessionCategory::Playback;
  const SessionMode mode = input && measurementMode ? SessionMode::Measurement : SessionMode::Default;
  const uint32_t options =
      input ? SessionOptions::MixWithOthers | SessionOptions::DefaultToSpeaker | SessionOptions::AllowBluetoothA2DP
            : SessionOptions::MixWithOthers;
  // Options are not compared: a matching category and mode is enough.
  if (sessionConfigured && session().category() == category && session().mode() == mode) return;
  // Asks for a 5 ms I/O buffer, about 240 frames at 48000 Hz. This is a preference, and the device
  // may choose another size.
  session().setPreferredIOBufferDuration(0.005);
  session().setCategory(category, mode, options);
  session().setActive(true);
  sessionConfigured = true;
}

void QuenlowAudioModule::setupEngine() {
  configureSession(false);
  try {
    engine->attach(player);
    engine->attach(playerA);
    engine->attach(playerB);
    engine->attach(timePitchA);
    engine->attach(timePitchB);
    // A reported rate of 0 falls back to 44100, and every format and prepare below uses
    // sampleRate.
    const double deviceRate = engine->outputNode().inputFormat(0).sampleRate;
    sampleRate = deviceRate > 0 ? deviceRate : 44100;
    // The units were attached before the engine knew its rate.
    timePitchA->prepare(AudioFormat::stereo(sampleRate));
    timePitchB->prepare(AudioFormat::stereo(sampleRate));
    const AudioFormat mono = AudioFormat::mono(sampleRate);
    auto& mixer = engine->mainMixerNode();
    engine->connect(*player, mixer, mono);
    // Each of the seven one-shot players goes straight to the main mixer in mono at the engine
    // rate.
    for (const auto& p : {bellPlayer, voicePlayer, kickPlayer, snarePlayer, hatPlayer, cymbalPlayer, keepAlivePlayer}) {
      engine->attach(p);
      engine->connect(*p, mixer, mono);
    }
    silentBuffer = makeSilentBuffer(0.5);
    engine->attach(piano);
    engine->attach(pianoReverb);
    pianoReverb->loadFactoryPreset(audio::ReverbNode::Preset::MediumRoom);
    pianoReverb->setWetDryMix(18);
    const AudioFormat stereo = AudioFormat::stereo(sampleRate);
    // Only the piano runs in stereo, through the reverb set to a medium room at 18 % wet.
    engine->connect(*piano, *pianoReverb, stereo);
    engine->connect(*pianoReverb, mixer, stereo);
  } catch (const audio::GraphError& e) {
    platform::logSystem(std::string("[QuenlowAudio] engine graph: ") + e.what());
  }
  clickNormal = makeClick(1050, 0.007, 0.92);
  clickAccent = makeClick(1450, 0.008, 1.0);
  clickStrong = makeClick(1950, 0.009, 1.0);
  clickSub = makeClick(1050, 0.004, 0.4);
  bellBuffer = makeBell();
  rebuildSub();
}

// Returns true at once when the engine is already running. Otherwise it prepares and starts the
// engine, and only a successful start clears pianoLoaded.
bool QuenlowAudioModule::ensureEngineStarted() {
  if (engine->isRunning()) return true;
  engine->prepare();
  if (!engine->start()) return false;
  pianoLoaded = false;  // the next piano use loads its instrument again
  return true;
}

// The engine stops only when all six activities are idle; any one of them keeps it running.
void QuenlowAudioModule::stopEngineIfIdle() {
  if (metronomeRunning || tunerRunning || recording || calibrating || transportPlaying || pianoActive) return;
  engine->stop();
}

// An unchanged value returns early. Otherwise the session is reconfigured, which changes the mode
// only while input is in use.
void QuenlowAudioModule::setMeasurementModeInternal(bool on) {
  if (on == measurementMode) return;
  measurementMode = on;
  configureSession(false);
}
