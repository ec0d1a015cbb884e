/*
 * Gives tests reads and writes into the private fields of the module core and each feature. Each
 * `state` overload binds a struct of references to one live object, so writes through it change
 * that object, and the struct must not outlive it. A few structs also carry helpers that call into
 * the object, such as `applyTrainer` and `framesWritten`. `zvtest::state` picks the overload from
 * the part's type. `soundsState` reaches the metronome's own `ClickSounds` through `sounds`.
 */
#pragma once
// The tests' way into the private state of the audio module's core and
// features: each `state` answers references to one object's fields, under
// the names the object gives them, for a test to read or set.

#include "modules/quenlow-audio/quenlow_audio_module.h"

struct FeatureTestAccess {
  struct CoreState {
    std::optional<audio::BufferRef>& silentBuffer;
    bool& measurementMode;
    bool& sessionConfigured;
  };
  static CoreState state(ModuleCore& c) { return {c.silentBuffer, c.measurementMode, c.sessionConfigured}; }

  struct MetronomeState {
    Metronome& metronome;
    MetronomeConfigRecord& config;
    // Atomic fields are bound as references to the atomics themselves, so loads and stores from a
    // test are atomic operations on the live values.
    std::atomic<bool>& metronomeRunning;
    std::atomic<int64_t>& metronomeGen;
    std::atomic<double>& bpm;
    double& trainerDir;
    bool& bellPending;
    int64_t& nextTickSample;
    double& nextTickExact;
    int64_t& startTickSample;
    int64_t& tickIndex;
    int64_t& beatIndex;
    int64_t& barsElapsed;
    double& bpmAtStart;
    // Runs the metronome's own trainer step on its current fields, for a test that has just set
    // them through the references above.
    void applyTrainer() const { metronome.applyTrainer(); }
  };
  static MetronomeState state(Metronome& m) {
    // The braced list binds positionally in member order. Many members share a type (five
    // `int64_t&`, two `double&`), so reordering one side binds the wrong field without any compile
    // error.
    return {m,           m.config,         m.metronomeRunning, m.metronomeGen, m.bpm,      m.trainerDir,
            m.bellPending, m.nextTickSample, m.nextTickExact,    m.startTickSample, m.tickIndex, m.beatIndex,
            m.barsElapsed, m.bpmAtStart};
  }

  struct SoundsState {
    ClickSounds& sounds;
    // Each `&` in a declarator binds one name, so all ten members are references to optional
    // buffers.
    std::optional<audio::BufferRef>&clickNormal, &clickAccent, &clickStrong;
    std::optional<audio::BufferRef>&loadedNormal, &loadedAccent, &loadedStrong, &baseSample, &subBuffer, &clickSub,
        &bellBuffer;
  };
  static SoundsState state(ClickSounds& s) {
    // As with the metronome, order decides binding here, and ten members share one type, so the
    // list must follow the declarations exactly.
    return {s,          s.clickNormal,  s.clickAccent, s.clickStrong, s.loadedNormal, s.loadedAccent,
            s.loadedStrong, s.baseSample, s.subBuffer,   s.clickSub,    s.bellBuffer};
  }
  // The metronome's own sounds, to change.
  static ClickSounds& sounds(Metronome& m) { return m.sounds_; }

  struct CountInState {
    std::vector<std::optional<audio::BufferRef>>& voiceBuffers;
    int64_t& countInTicksRemaining;
    std::vector<int64_t>& countInWords;
    std::vector<std::optional<audio::BufferRef>>& countInVoice;
    std::map<std::string, audio::BufferRef>& countInCache;
  };
  static CountInState state(CountIn& c) {
    return {c.voiceBuffers, c.countInTicksRemaining, c.countInWords, c.countInVoice, c.countInCache};
  }

  struct GrooveState {
    GrooveConfigRecord& config;
    std::map<std::string, std::vector<double>>& groovePattern;
    std::map<std::string, audio::BufferRef>& drumBuffers;
  };
  static GrooveState state(Groove& g) { return {g.config, g.groovePattern, g.drumBuffers}; }

  struct PianoState {
    bool& pianoActive;
    bool& pianoLoaded;
    uint8_t& pianoProgram;
    std::set<uint8_t>& pianoHeld;
    std::vector<CompingEvent>& compingEvents;
    bool& compingActive;
    bool& compingWaiting;
    int64_t& compingIdx;
    std::vector<uint8_t>& compingHeld;
  };
  static PianoState state(Piano& p) {
    return {p.pianoActive,   p.pianoLoaded,    p.pianoProgram, p.pianoHeld,  p.compingEvents,
            p.compingActive, p.compingWaiting, p.compingIdx,   p.compingHeld};
  }

  struct TransportState {
    std::atomic<bool>& transportPlaying;
    TransportSnapshotCell& transportSnapshot;
    std::optional<audio::AudioFormat>& connFmtA;
    double& fileADur;
  };
  static TransportState state(Transport& t) { return {t.transportPlaying, t.transportSnapshot, t.connFmtA, t.fileADur}; }

  struct RecorderState {
    std::atomic<bool>& recording;
    Recorder& recorder;
    // The frames written to the take so far, read under the take's lock.
    int64_t framesWritten() const {
      // Takes `recLock` at the moment of the call, not when the struct is built, so each read sees
      // a consistent count.
      std::lock_guard lock(recorder.recLock);
      return recorder.writing_.recFrames;
    }
  };
  // Keeps the `Recorder` itself, not a reference to the count, so that `framesWritten` can lock
  // before reading.
  static RecorderState state(Recorder& r) { return {r.recording, r}; }

  struct TunerState {
    std::atomic<bool>& tunerRunning;
    double& lastStableHz;
  };
  static TunerState state(Tuner& t) { return {t.tunerRunning, t.lastStableHz}; }

  struct CalibrationState {
    std::atomic<bool>& calibrating;
  };
  static CalibrationState state(Calibration& c) { return {c.calibrating}; }

  struct MidiInputState {
    // A reference to the `shared_ptr` itself, so a test can replace or reset the manager, not just
    // use it.
    std::shared_ptr<MidiInputManager>& midi;
    int64_t& midiIdleGen;
  };
  static MidiInputState state(MidiInput& m) { return {m.midi, m.midiIdleGen}; }
};

namespace zvtest {
// The state of one of the module's parts: zvtest::state(rig.module->metronome()).
template <class Part>
auto state(Part& part) {
  // Overload resolution on `Part` chooses the struct; a part with no `state` overload does not
  // compile.
  return FeatureTestAccess::state(part);
}
// The state of the metronome's sounds.
inline FeatureTestAccess::SoundsState soundsState(Metronome& m) {
  // `sounds` reaches the metronome's `sounds_` member; its state is then built like any other
  // `ClickSounds`.
  return FeatureTestAccess::state(FeatureTestAccess::sounds(m));
}
}  // namespace zvtest
