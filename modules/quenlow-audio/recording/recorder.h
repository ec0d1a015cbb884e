#pragma once
// Takes: "startRecording", "stopRecording", "isRecording" and
// "trimRecording". A take's file is made by its first input buffer; the take
// is placed on the track timeline at that buffer, and the level meter runs
// on every buffer. A start is answered once the take's first buffer has come
// (or a while has passed without one), so that the take holds what was
// played from its answer on.
//
// Threads. Starting and stopping run on the state queue; takeInputBuffer
// runs on the audio input thread. What both of them touch is either atomic
// or in TakeWriting, under its lock; the level meter's clock belongs to the
// input thread alone.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "audio/audio_time.h"
#include "audio/pcm_buffer.h"
#include "modules/framework/nm.h"
#include "modules/quenlow-audio/core/feature_test_access.h"

namespace audio {
class AudioFileWriter;
class AudioConverter;
}  // namespace audio

class ModuleCore;
class InputTap;
class Metronome;
class Transport;

class Recorder {
 public:
  Recorder(ModuleCore& core, InputTap& inputTap, const Metronome& metronome, const Transport& transport);
  ~Recorder();

  // "startRecording", "stopRecording", "isRecording" and "trimRecording".
  void defineFunctions(nm::ModuleDefinition& d);

  // Each asks for the input (the start) and posts its work to the state queue.
  void startRecordingInternal(std::string path, double latencyMs, nm::Promise promise);
  void stopRecordingInternal(nm::Promise promise);
  void startRecordingLocked(const std::string& path, double latencyMs, nm::Promise promise);
  void stopRecordingLocked(nm::Promise promise);

  // Any thread.
  bool isRecording() const { return recording.load(std::memory_order_relaxed); }

  // The take's part of every input buffer, on the audio input thread.
  void takeInputBuffer(const audio::PCMBuffer& buffer, const audio::AudioTime& when);

 private:
  friend struct FeatureTestAccess;

  void answerTakeStartLocked(uint64_t take);
  // The input thread's steps.
  // `at`: the buffer's capture time on the host clock.
  void captureRecordStart(const audio::AudioTime& when, platform::HostTime at);
  void writeRecording(const audio::PCMBuffer& buffer);
  // Throttled by the buffers' capture times, which never run backwards.
  void emitRecordLevel(const audio::PCMBuffer& buffer, platform::HostTime at);

  ModuleCore& core_;
  InputTap& inputTap_;
  const Metronome& metronome_;
  const Transport& transport_;

  // Set on the state queue, read on every thread.
  std::atomic<bool> recording{false};
  std::atomic<uint64_t> recTake{0};  // bumped by each start

  // What the input thread writes and the state queue hands over, under recLock.
  // Where the take's first sample lies on the track timeline before the
  // latency is taken off, and the rate that scales the latency.
  struct TakePlacement {
    double positionSec = 0;
    double rate = 1;
  };
  struct TakeWriting {
    std::shared_ptr<audio::AudioFileWriter> recFile;
    std::optional<std::string> recURL;
    int64_t recFrames = 0;
    std::shared_ptr<audio::AudioConverter> recConverter;
    bool recFormatChanged = false;
    bool recWriteFailed = false;
    std::optional<TakePlacement> recTakePlacement;  // none until the take's first buffer
  };
  std::mutex recLock;
  TakeWriting writing_;

  // The audio input thread's own.
  double lastLevelEmit = 0;  // host-clock seconds

  // The state queue's own.
  bool recHadMetronome = false;
  double recBpmSnapshot = 120;
  // The caller's latency for the take; 0: none, the streams' own is read at
  // the stop, while they still run (a stream that has only just started
  // may still report what it promised while idle, or a backlog).
  double recLatencyGivenMs = 0;
  std::optional<nm::Promise> recStartPromise;  // a start not yet answered
};
