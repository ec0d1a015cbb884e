#pragma once
// The metronome: its settings, its clock (the 20 ms look-ahead tick that
// schedules every click on the click player's timeline), the bar-end tempo
// trainer, its sounds and its "onBeat" events. The count-in, the groove and
// the piano's comping play on its ticks.
//
// Threads. Everything changes on the state queue; isRunning, currentBpm and
// generation may be read on any thread.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

#include "audio/audio_time.h"
#include "modules/framework/nm.h"
#include "modules/quenlow-audio/core/feature_test_access.h"
#include "modules/quenlow-audio/metronome/click_sounds.h"
#include "modules/quenlow-audio/metronome/metronome_config_record.h"
#include "platform/dispatch.h"

namespace audio {
class PlayerNode;
}

class ModuleCore;
class CountIn;
class Groove;
class Piano;

class Metronome {
 public:
  Metronome(ModuleCore& core, CountIn& countIn, Groove& groove, Piano& piano, uint32_t noiseSeed);
  ~Metronome();

  // "configure", "isRunning", "start", "startAligned" and "stop".
  void defineFunctions(nm::ModuleDefinition& d);

  // The creation action's clicks and bell.
  void makeSounds();

  void configureLocked(const MetronomeConfigRecord& r);
  // Each posts its work to the state queue.
  void startMetronomeInternal();
  void startMetronomeAlignedInternal(double delaySec, int64_t startBeatInBar);
  void stopMetronomeInternal();
  void startMetronomeLocked(std::optional<double> alignDelaySec, int64_t startBeatInBar);
  void stopMetronomeLocked();
  // The timer's work: schedules every tick of the next 200 ms.
  void tick();
  double tickIntervalSamples(int64_t n) const;
  // After the session and engine came back: the players again, and the
  // clock moved on where the ticks it had queued are gone.
  void resumeAfterRecovery(bool engineRestarted);

  bool isRunning() const { return metronomeRunning.load(); }
  double currentBpm() const { return bpm.load(); }
  // The tempo of the ticks not scheduled yet.
  void setBpmLocked(double tempo) { bpm = tempo; }
  // Bumped by every start and stop: work of an earlier run compares it.
  int64_t generation() const { return metronomeGen.load(); }
  // The applied settings; the tempo played is currentBpm().
  const MetronomeConfigRecord& settings() const { return config; }
  const ClickSounds& sounds() const { return sounds_; }

  // The host time of sample time p on the click player's timeline, by the
  // current tick's anchor, less an onset of `onset` frames.
  audio::AudioTime hostTimeForSample(int64_t p, int64_t onset = 0) const;
  // How long before the tick at sample time p its "onBeat" is posted.
  double beatEventDelay(int64_t p) const;
  // "onBeat", posted with a delay; dropped when the metronome starts or stops first.
  void emitBeatOnMain(nm::Object body, double delaySeconds);

 private:
  friend struct FeatureTestAccess;

  void playTickAt(int64_t p, int64_t anchor, bool grooveOn);
  void applyTrainer();
  // The players the metronome plays on, the count-in's voice player among them.
  std::array<audio::PlayerNode*, 7> players() const;
  void playPlayers(bool withVoice) const;

  ModuleCore& core_;
  CountIn& countIn_;
  Groove& groove_;
  Piano& piano_;
  ClickSounds sounds_;

  MetronomeConfigRecord config;  // as applied: bounded, with the sub volume of the last real change
  std::shared_ptr<platform::TimerSource> timer;
  std::atomic<bool> metronomeRunning{false};
  std::atomic<int64_t> metronomeGen{0};
  std::atomic<double> bpm{120};
  double trainerDir = 1;
  bool bellPending = false;
  int64_t nextTickSample = 0;
  double nextTickExact = 0;
  int64_t startTickSample = 0;
  int64_t tickIndex = 0;
  int64_t beatIndex = 0;
  int64_t barsElapsed = 0;
  double bpmAtStart = 120;
  int64_t tickAnchorSample = 0;
  uint64_t tickAnchorHost = 0;
};
