#pragma once
// The live tuner: "startTuner" and "stopTuner", and the analysis of every
// input buffer that reports "onTuner".
//
// Threads. Starting and stopping run on the state queue, which also makes
// the analysers before the running flag is set; analyzeTuner runs on the
// audio input thread, and the analysis state is its own: a start only bumps
// the epoch, and the input thread resets that state when it sees a new one.

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "audio/pcm_buffer.h"
#include "modules/framework/nm.h"
#include "modules/quenlow-audio/core/feature_test_access.h"

class ModuleCore;
class InputTap;
class PitchDetector;
class PhaseRefiner;

class Tuner {
 public:
  Tuner(ModuleCore& core, InputTap& inputTap);
  ~Tuner();

  // "startTuner" and "stopTuner".
  void defineFunctions(nm::ModuleDefinition& d);

  // Each asks for the input (the start) and posts its work to the state queue.
  void startTunerInternal();
  void stopTunerInternal();
  void startTunerLocked();
  void stopTunerLocked();

  // Any thread.
  bool isRunning() const { return tunerRunning.load(std::memory_order_relaxed); }

  // Every input buffer, on the audio input thread; nothing while the tuner is stopped.
  void analyzeTuner(const audio::PCMBuffer& buffer);

 private:
  friend struct FeatureTestAccess;

  ModuleCore& core_;
  InputTap& inputTap_;

  // Set on the state queue; the release of a start publishes the analysers.
  std::atomic<bool> tunerRunning{false};
  std::atomic<uint64_t> tunerEpoch{0};  // bumped by each start
  // Made once on the state queue, before the first start sets the flag; then only used on the input thread.
  std::shared_ptr<PitchDetector> detector, detectorBig;
  std::shared_ptr<PhaseRefiner> refiner;

  // The audio input thread's own.
  std::vector<float> win = std::vector<float>(8192, 0.0f);
  int64_t warmed = 0;
  double lastTunerEmit = 0;
  int64_t tunerSamplesSeen = 0;
  double lastStableHz = 0;
  uint64_t tunerEpochApplied = 0;
};
