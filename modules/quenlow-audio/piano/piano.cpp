// The sampled piano: soundbank loading, notes, sustain, tuning and the idle
// and teardown stops. Everything here runs on the state queue.

#include <algorithm>
#include <cmath>

#include "audio/graph/sampler_node.h"
#include "modules/quenlow-audio/quenlow_audio_module.h"
#include "modules/quenlow-audio/zv_numbers.h"

namespace {
constexpr uint8_t kSustain = 64;
constexpr uint8_t kAllNotesOff = 123;
constexpr float kPianoGainDb = 1.5f;

uint8_t midiByte(int64_t v, int64_t lo = 0) { return static_cast<uint8_t>(zvClampInt(v, lo, 127)); }
}  // namespace

void QuenlowAudioModule::loadPianoSoundbankIfNeeded() {
  if (pianoLoaded || pianoSoundbankPath.empty()) return;
  pianoLoaded = piano->loadSoundBankInstrument(pianoSoundbankPath, pianoProgram, audio::SamplerNode::kMelodicBankMSB, 0);
}

void QuenlowAudioModule::pianoSetupInternal(const std::string& path) {
  pianoActive = true;
  if (!path.empty()) pianoSoundbankPath = path;
  ensureEngineStarted();
  loadPianoSoundbankIfNeeded();
  piano->setMasterGainDb(kPianoGainDb);
}

void QuenlowAudioModule::pianoSetProgramInternal(int64_t program) {
  const uint8_t b = midiByte(program);
  if (b == pianoProgram && pianoLoaded) return;
  piano->sendController(kAllNotesOff, 0);
  pianoHeld.clear();
  compingHeld.clear();
  pianoProgram = b;
  pianoLoaded = false;
  loadPianoSoundbankIfNeeded();
}

void QuenlowAudioModule::pianoNoteOnInternal(int64_t note, int64_t velocity) {
  if (!pianoActive) {
    pianoActive = true;
    ensureEngineStarted();
  }
  loadPianoSoundbankIfNeeded();
  const uint8_t n = midiByte(note);
  pianoHeld.insert(n);
  piano->startNote(n, midiByte(velocity, 1));
}

void QuenlowAudioModule::pianoNoteOffLocked(int64_t note) {
  const uint8_t n = midiByte(note);
  pianoHeld.erase(n);
  piano->stopNote(n);
}

void QuenlowAudioModule::pianoSustainLocked(bool on) { piano->sendController(kSustain, on ? 127 : 0); }

void QuenlowAudioModule::pianoSetTuningLocked(double hz) {
  const double reference = std::isnan(hz) ? 440 : std::max(hz, 1.0);
  piano->setGlobalTuningCents(static_cast<float>(zvClamp(1200 * std::log2(reference / 440), -2400, 2400, 0)));
}

void QuenlowAudioModule::pianoStopIfIdleInternal() {
  if (!pianoHeld.empty()) return;
  pianoActive = false;
  if (metronomeRunning || tunerRunning || recording || calibrating || transportPlaying) return;
  engine->stop();
}

void QuenlowAudioModule::pianoTeardownInternal() {
  piano->sendController(kAllNotesOff, 0);
  piano->sendController(kSustain, 0);
  pianoHeld.clear();
  compingHeld.clear();
  pianoActive = false;
  stopEngineIfIdle();
}
