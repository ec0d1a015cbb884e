#pragma once
// The one native object behind the JavaScript module "QuenlowAudio": the
// core the features run on, the features, and the module definition that
// hands their functions to JavaScript.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "audio/devices/audio_session.h"
#include "audio/pcm_buffer.h"
#include "modules/framework/nm.h"
#include "modules/quenlow-audio/core/module_core.h"
#include "modules/quenlow-audio/core/quenlow_audio_environment.h"
#include "modules/quenlow-audio/desktop/desktop_services.h"
#include "modules/quenlow-audio/metronome/count_in.h"
#include "modules/quenlow-audio/metronome/groove.h"
#include "modules/quenlow-audio/metronome/metronome.h"
#include "modules/quenlow-audio/piano/midi_input.h"
#include "modules/quenlow-audio/piano/piano.h"
#include "modules/quenlow-audio/recording/input_tap.h"
#include "modules/quenlow-audio/remote/remote_commands.h"
#include "modules/quenlow-audio/session/session.h"
#include "modules/quenlow-audio/transport/transport.h"
#include "platform/dispatch.h"
#include "platform/notification_center.h"

namespace audio {
class AudioFileWriter;
class AudioConverter;
}  // namespace audio

class PitchDetector;
class PhaseRefiner;

class QuenlowAudioModule : public nm::Module, public std::enable_shared_from_this<QuenlowAudioModule> {
 public:
  static constexpr const char* kStateQueueLabel = ModuleCore::kStateQueueLabel;
  using Buffer = audio::BufferRef;

  static std::shared_ptr<QuenlowAudioModule> make(std::weak_ptr<nm::HostContext> context,
                                                  QuenlowAudioEnvironment environment = {});
  QuenlowAudioModule(std::weak_ptr<nm::HostContext> context, QuenlowAudioEnvironment environment);
  ~QuenlowAudioModule() override;

  nm::ModuleDefinition definition() override;

  // Creation and destruction actions.
  void handleModuleCreate();
  void handleModuleDestroy();

  // The core and the features.
  ModuleCore& core() { return core_; }
  Metronome& metronome() { return metronome_; }
  CountIn& countIn() { return countIn_; }
  Groove& groove() { return groove_; }
  Piano& piano() { return piano_; }
  MidiInput& midiInput() { return midi_; }
  Transport& transport() { return transport_; }
  InputTap& inputTap() { return inputTap_; }
  Session& session() { return session_; }
  RemoteCommands& remoteCommands() { return remote_; }
  DesktopServices& desktopServices() { return desktop_; }
  platform::DispatchQueue& stateQueue() const { return core_.stateQueue(); }

  // Live tuner.
  void startTunerInternal();
  void stopTunerInternal();
  void startTunerLocked();
  void stopTunerLocked();
  // Called by the input tap on the audio input thread for every buffer while the tuner runs.
  void analyzeTuner(const audio::PCMBuffer& buffer);

  // The tap's block, on the audio input thread: each buffer to the features that listen.
  void handleInputBuffer(const audio::PCMBuffer& buffer, const audio::AudioTime& when);

  // Takes. The ...Internal operations post their work; the input-thread
  // steps run inside handleInputBuffer. A start is answered once the take's
  // first buffer has come (or a while has passed without one), so that the
  // take holds what was played from its answer on.
  void startRecordingInternal(std::string path, double latencyMs, nm::Promise promise);
  void stopRecordingInternal(nm::Promise promise);
  void startRecordingLocked(const std::string& path, double latencyMs, nm::Promise promise);
  void answerTakeStartLocked(uint64_t take);
  void stopRecordingLocked(nm::Promise promise);
  void captureRecordStart(const audio::AudioTime& when);
  void writeRecording(const audio::PCMBuffer& buffer);
  // Throttled by the buffers' capture times, which never run backwards.
  void emitRecordLevel(const audio::PCMBuffer& buffer, const audio::AudioTime& when);

  // Latency calibration. calibrateInternal checks the permission and posts
  // the start; the capture runs on the audio input thread inside
  // handleInputBuffer; a run's end (its capture complete, or its time-out)
  // is posted to the state queue with the run's number.
  void calibrateInternal(nm::Promise promise);
  void startCalibrationLocked(nm::Promise promise);
  void scheduleCalibrationClickLocked(uint64_t run);
  void accumulateCalibration(const audio::PCMBuffer& buffer, const audio::AudioTime& when);
  void finishCalibration(bool success, uint64_t run);
  void finishCalibrationLocked(bool success, uint64_t run);

  // ---- Stored state. Everything is changed on the state queue unless noted. ----

  // Input tap and recording.
  std::atomic<bool> recording{false};         // read on the input and JavaScript threads
  double lastLevelEmit = 0;                   // host-clock seconds; audio input thread only
  std::mutex recLock;
  std::shared_ptr<audio::AudioFileWriter> recFile;  // under recLock
  std::optional<std::string> recURL;               // under recLock
  int64_t recFrames = 0;                           // under recLock
  bool recHadMetronome = false;
  double recBpmSnapshot = 120;
  double recLatencyMs = 0;
  // The caller's latency for the take; 0: none, the streams' own is read at
  // the stop, while they still run (a stream that has only just started
  // may still report what it promised while idle, or a backlog).
  double recLatencyGivenMs = 0;
  std::atomic<uint64_t> recTake{0};           // bumped by each start on the state queue
  std::optional<nm::Promise> recStartPromise;  // a start not yet answered; state queue
  // Where the take's first sample lies on the track timeline before the
  // latency is taken off, and the rate that scales the latency; none until
  // the first buffer. Under recLock.
  struct TakePlacement {
    double positionSec = 0;
    double rate = 1;
  };
  std::optional<TakePlacement> recTakePlacement;
  std::shared_ptr<audio::AudioConverter> recConverter;  // under recLock
  bool recFormatChanged = false;                       // under recLock
  bool recWriteFailed = false;                         // under recLock
  std::atomic<uint64_t> recFirstBufferHost{0};         // written on the audio input thread
  double recTakeOffsetSec = -1;

  // Live tuner.
  std::atomic<bool> tunerRunning{false};                 // read on the audio input thread
  std::shared_ptr<PitchDetector> detector, detectorBig;  // audio input thread
  std::shared_ptr<PhaseRefiner> refiner;
  std::vector<float> win = std::vector<float>(8192, 0.0f);
  int64_t warmed = 0;
  double lastTunerEmit = 0;
  int64_t tunerSamplesSeen = 0;
  double lastStableHz = 0;
  // Each start bumps the epoch; the input thread resets its analysis state
  // when it sees a new one, so that state is only ever touched there.
  std::atomic<uint64_t> tunerEpoch{0};
  uint64_t tunerEpochApplied = 0;  // audio input thread

  // Latency calibration.
  std::atomic<bool> calibrating{false};  // set under calibLock
  std::mutex calibLock;
  std::vector<float> calibBuf;  // under calibLock
  // Engine frame of the first captured sample; none until a buffer came. Under calibLock.
  std::optional<int64_t> calibBufStartFrame;
  uint64_t calibRun = 0;  // changed on the state queue under calibLock: bumped by each start, carried by its time-out and finishes
  // Engine frame at which the click plays; none while it is not placed.
  std::optional<int64_t> calibClickFrame;
  double calibSampleRate = 48000;
  std::optional<nm::Promise> calibPromise;

 private:
  FeatureActivity activity() const;
  platform::DispatchQueue& mainQueue() const { return core_.mainQueue(); }
  // The JavaScript functions of each feature, added in the function table's order.
  void defineTunerFunctions(nm::ModuleDefinition& d);
  void defineCalibrationFunctions(nm::ModuleDefinition& d);
  void defineRecordingFunctions(nm::ModuleDefinition& d);

  QuenlowViewFactories viewFactories_;

  ModuleCore core_;
  CountIn countIn_;
  Groove groove_;
  Piano piano_;
  Metronome metronome_;
  MidiInput midi_;
  Transport transport_;
  InputTap inputTap_;
  Session session_;
  RemoteCommands remote_;
  DesktopServices desktop_;
};
