// The sampled piano: soundbank loading, notes, sustain, tuning and the idle
// and teardown stops. Everything here runs on the state queue.

#include <algorithm>
#include <cmath>

#include "modules/quenlow-audio/piano/piano.h"

#include "audio/graph/sampler_node.h"
#include "modules/quenlow-audio/core/module_core.h"
#include "modules/quenlow-audio/zv_numbers.h"

namespace {
// MIDI controller 64 is the sustain pedal and 123 is all notes off.
constexpr uint8_t kSustain = 64;
constexpr uint8_t kAllNotesOff = 123;
constexpr float kPianoGainDb = 1.5f;

// Clamps into lo..127; velocities use lo 1, so 0 becomes 1 and 200 becomes 127.
uint8_t midiByte(int64_t v, int64_t lo = 0) { return static_cast<uint8_t>(zvClampInt(v, lo, 127)); }
}  // namespace

Piano::Piano(ModuleCore& core) : core_(core) {}

void Piano::defineFunctions(nm::ModuleDefinition& d) {
  // Each posts its body to the state queue, which holds the module strongly: closures' work always runs.
  d.function("pianoSetup", [this](std::string path) { core_.post([this, path] { pianoSetupInternal(path); }); });
  d.function("pianoSetProgram", [this](int64_t program) {
    core_.post([this, program] { pianoSetProgramInternal(program); });
  });
  d.function("compingStart", [this](std::string chart, double fromBeat, double totalBeats) {
    core_.post([this, chart, fromBeat, totalBeats] { compingStartInternal(chart, fromBeat, totalBeats); });
  });
  d.function("compingStop", [this] { core_.post([this] { compingStopLocked(); }); });
  d.function("compingDetach", [this] {
    std::vector<int64_t> held;
    // Unlike the other functions, this waits on the state queue with sync so the held notes are
    // filled in before returning.
    core_.stateQueue().sync([&] { held = compingDetachLocked(); });
    return held;
  });
  d.function("pianoNoteOn", [this](int64_t note, int64_t velocity) {
    core_.post([this, note, velocity] { pianoNoteOnInternal(note, velocity); });
  });
  d.function("pianoNoteOff", [this](int64_t note) { core_.post([this, note] { pianoNoteOffLocked(note); }); });
  d.function("pianoSustain", [this](bool on) { core_.post([this, on] { pianoSustainLocked(on); }); });
  d.function("pianoSetTuning", [this](double hz) { core_.post([this, hz] { pianoSetTuningLocked(hz); }); });
  d.function("pianoTeardown", [this] { core_.post([this] { pianoTeardownInternal(); }); });
  d.function("pianoStopIfIdle", [this] { core_.post([this] { pianoStopIfIdleInternal(); }); });
}

void Piano::loadPianoSoundbankIfNeeded() {
  // A missing path or a failed load leaves pianoLoaded false, so the next activation or note tries
  // again.
  if (pianoLoaded || pianoSoundbankPath.empty()) return;
  pianoLoaded = core_.nodes().piano->loadSoundBankInstrument(pianoSoundbankPath, pianoProgram,
                                                             audio::SamplerNode::kMelodicBankMSB, 0);
}

void Piano::activateLocked() {
  pianoActive = true;
  core_.ensureEngineStarted();
  loadPianoSoundbankIfNeeded();
}

void Piano::pianoSetupInternal(const std::string& path) {
  // An empty path keeps the previously set soundbank.
  if (!path.empty()) pianoSoundbankPath = path;
  activateLocked();
  core_.nodes().piano->setMasterGainDb(kPianoGainDb);
}

void Piano::pianoSetProgramInternal(int64_t program) {
  const uint8_t b = midiByte(program);
  // The same program already loaded changes nothing; otherwise every note is silenced and both
  // held lists cleared before loading the new program.
  if (b == pianoProgram && pianoLoaded) return;
  core_.nodes().piano->sendController(kAllNotesOff, 0);
  pianoHeld.clear();
  compingHeld.clear();
  pianoProgram = b;
  pianoLoaded = false;
  loadPianoSoundbankIfNeeded();
}

void Piano::pianoNoteOnInternal(int64_t note, int64_t velocity) {
  // A played note activates the piano and starts the engine on its own, without pianoSetup.
  if (!pianoActive) {
    pianoActive = true;
    core_.ensureEngineStarted();
  }
  loadPianoSoundbankIfNeeded();
  const uint8_t n = midiByte(note);
  pianoHeld.insert(n);
  core_.nodes().piano->startNote(n, midiByte(velocity, 1));
}

void Piano::pianoNoteOffLocked(int64_t note) {
  const uint8_t n = midiByte(note);
  // The stop is sent even when the note was not recorded as held.
  pianoHeld.erase(n);
  core_.nodes().piano->stopNote(n);
}

void Piano::pianoSustainLocked(bool on) { core_.nodes().piano->sendController(kSustain, on ? 127 : 0); }

void Piano::pianoSetTuningLocked(double hz) {
  // NaN means 440 and anything below 1 means 1; cents = 1200 × log2(reference / 440), clamped to
  // ±2400, so 415 Hz gives about -101.
  const double reference = std::isnan(hz) ? 440 : std::max(hz, 1.0);
  const double cents = zvClamp(1200 * std::log2(reference / 440), -2400, 2400, 0);
  core_.nodes().piano->setGlobalTuningCents(static_cast<float>(cents));
}

void Piano::pianoStopIfIdleInternal() {
  // Only played keys keep the piano on here; comping is not checked.
  if (!pianoHeld.empty()) return;
  pianoActive = false;
  core_.stopEngineIfIdle();
}

void Piano::pianoTeardownInternal() {
  audio::SamplerNode& piano = *core_.nodes().piano;
  piano.sendController(kAllNotesOff, 0);
  // Releasing the pedal as well keeps sustained notes from lingering after the all-notes-off.
  piano.sendController(kSustain, 0);
  pianoHeld.clear();
  compingHeld.clear();
  pianoActive = false;
  core_.stopEngineIfIdle();
}
