#pragma once
// "calibrateLatency": one accent click through the click player at a known
// engine frame, 0.9 s of input captured through the shared tap, and the
// delay from the click to its onset in the capture. A run is refused while
// another, a take or the metronome runs.
//
// Threads. Starting and ending run on the state queue; the capture runs on
// the audio input thread. What both of them touch is under calibLock; a
// run's end (its capture complete, or its time-out) is posted to the state
// queue with the run's number, so that an end of an earlier run is ignored.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "audio/audio_time.h"
#include "audio/pcm_buffer.h"
#include "modules/framework/nm.h"
#include "modules/quenlow-audio/core/feature_test_access.h"

class ModuleCore;
class InputTap;
class Metronome;
class Recorder;

class Calibration {
 public:
  Calibration(ModuleCore& core, InputTap& inputTap, const Metronome& metronome, const Recorder& recorder);

  // "calibrateLatency".
  void defineFunctions(nm::ModuleDefinition& d);

  // Asks for the input and posts the start; the promise gets the delay in
  // milliseconds, or −1.
  void calibrateInternal(nm::Promise promise);
  void startCalibrationLocked(nm::Promise promise);

  // Any thread.
  bool isCalibrating() const { return calibrating.load(); }

  // Every input buffer, on the audio input thread; nothing while no run captures.
  void accumulateCalibration(const audio::PCMBuffer& buffer, const audio::AudioTime& when);

 private:
  friend struct FeatureTestAccess;

  void scheduleCalibrationClickLocked(uint64_t run);
  void finishCalibration(bool success, uint64_t run);
  void finishCalibrationLocked(bool success, uint64_t run);

  ModuleCore& core_;
  InputTap& inputTap_;
  const Metronome& metronome_;
  const Recorder& recorder_;

  // Shared with the audio input thread, under calibLock.
  std::mutex calibLock;
  std::atomic<bool> calibrating{false};  // set under calibLock, read anywhere
  std::vector<float> calibBuf;
  // Engine frame of the first captured sample; none until a buffer came.
  std::optional<int64_t> calibBufStartFrame;
  // Bumped by each start on the state queue, carried by its time-out and finishes.
  uint64_t calibRun = 0;
  double calibSampleRate = 48000;

  // The state queue's own.
  // Engine frame at which the click plays; none while it is not placed.
  std::optional<int64_t> calibClickFrame;
  std::optional<nm::Promise> calibPromise;
};
