#pragma once
// The sampled piano and its comping: notes, sustain, program and tuning on
// the engine's sampler, and a chord chart played in time with the
// metronome's ticks, anchored at its next downbeat. State queue only.

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "modules/framework/nm.h"
#include "modules/quenlow-audio/core/feature_test_access.h"

class ModuleCore;
class Metronome;

struct CompingEvent {
  double at = 0;               // quarter notes on the comping timeline
  std::vector<int64_t> notes;  // MIDI note numbers, the first one louder
};

class Piano {
 public:
  explicit Piano(ModuleCore& core);

  // "pianoSetup" to "pianoStopIfIdle", comping included.
  void defineFunctions(nm::ModuleDefinition& d);

  void pianoSetupInternal(const std::string& path);
  void pianoSetProgramInternal(int64_t program);
  void pianoNoteOnInternal(int64_t note, int64_t velocity);
  void pianoNoteOffLocked(int64_t note);
  void pianoSustainLocked(bool on);
  void pianoSetTuningLocked(double hz);
  void pianoStopIfIdleInternal();
  void pianoTeardownInternal();
  void compingStartInternal(const std::string& chartJson, double fromBeat, double totalBeats);
  void compingStopLocked();
  // Stops comping and answers the notes it leaves sounding.
  std::vector<int64_t> compingDetachLocked();

  bool isActive() const { return pianoActive; }
  // Whether a key played on the piano is still down.
  bool holdsNotes() const { return !pianoHeld.empty(); }
  // Active, with the engine started and the instrument loaded.
  void activateLocked();
  void loadPianoSoundbankIfNeeded();
  // The sampler lost its instrument (the engine started afresh, or was reset).
  void reloadOnNextUse() { pianoLoaded = false; }

  // The metronome's part.
  bool isComping() const { return compingActive; }
  // The comping step of the metronome's tick at sample time p, `q` quarter
  // notes into the bar; answers whether comping was anchored at this tick.
  bool compingStep(int64_t p, int64_t anchor, double q, bool downbeat, const Metronome& metronome);
  // The metronome stopped: comping stops following it, its chord still
  // sounding; a chord left by an earlier stop is released.
  void stopCompingWithMetronome();

 private:
  friend struct FeatureTestAccess;

  void compingReleaseNotes();
  void scheduleCompingChord(std::vector<int64_t> notes, int64_t target, int64_t current, const Metronome& metronome);

  ModuleCore& core_;
  bool pianoActive = false;
  bool pianoLoaded = false;
  std::string pianoSoundbankPath;
  uint8_t pianoProgram = 0;
  std::set<uint8_t> pianoHeld;
  std::vector<CompingEvent> compingEvents;
  bool compingActive = false;
  bool compingWaiting = false;
  double compingFromBeat = 0;
  double compingTotalBeats = 0;
  double compingAnchorQ = 0;
  int64_t compingIdx = -1;
  std::vector<uint8_t> compingHeld;
};
