#pragma once
// The one native object behind the JavaScript module "QuenlowAudio". It owns
// all real-time and offline audio state and the serial state queue on which
// that state changes. Each feature's methods live in a file of their own.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "audio/devices/audio_session.h"
#include "audio/graph/audio_engine.h"
#include "audio/graph/player_node.h"
#include "audio/midi/midi_service.h"
#include "audio/pcm_buffer.h"
#include "modules/framework/nm.h"
#include "modules/quenlow-audio/metronome/groove_config_record.h"
#include "modules/quenlow-audio/metronome/metronome_config_record.h"
#include "modules/quenlow-audio/recording/record_permission.h"
#include "modules/quenlow-audio/transport/transport_snapshot.h"
#include "modules/quenlow-audio/transport/video_player.h"
#include "modules/quenlow-audio/views/quenlow_views.h"
#include "platform/dispatch.h"
#include "platform/notification_center.h"

namespace platform {
class SecureStore;
class UserDefaults;
}  // namespace platform

namespace audio {
class SamplerNode;
class ReverbNode;
class TimePitchNode;
class AudioFileReader;
class AudioFileWriter;
class AudioConverter;
}  // namespace audio

class MidiInputManager;
class PitchDetector;
class PhaseRefiner;
class NotifyCenter;
class DesktopHost;

struct CompingEvent {
  double at = 0;               // quarter notes on the comping timeline
  std::vector<int64_t> notes;  // MIDI note numbers, the first one louder
};

// What the module runs on. Hosts take the defaults; tests hand in manual
// queues, a manually stepped device and a session that records its calls.
struct QuenlowAudioEnvironment {
  std::shared_ptr<platform::DispatchQueue> stateQueue;  // default: the labelled serial queue
  platform::DispatchQueue* mainQueue = nullptr;          // default: platform::mainQueue()
  std::shared_ptr<audio::DeviceBackend> backend;          // default: audio::makeDefaultBackend()
  std::shared_ptr<audio::AudioDevices> devices;           // default: the backend's
  audio::AudioSession* session = nullptr;                 // default: audio::AudioSession::shared()
  std::optional<uint32_t> noiseSeed;                      // default: random
  VideoPlayerFactory videoPlayerFactory;                  // default: none, "videoAttach" leaves no player
  std::shared_ptr<RecordPermission> recordPermission;     // default: always granted
  std::function<double()> monotonicSeconds;               // default: the host clock, in seconds
  std::shared_ptr<audio::midi::Service> midiService;      // default: JACK MIDI, else the ALSA sequencer
  QuenlowViewFactories views;                             // default: none, the views make nothing
  std::shared_ptr<NotifyCenter> notifyCenter;             // default: the user's session bus
  std::shared_ptr<platform::UserDefaults> userDefaults;   // default: the standard JSON file
  std::function<double()> wallClockSeconds;               // default: seconds since 1970
  std::filesystem::path debugLog;                         // default: kDebugLogPath
  std::shared_ptr<DesktopHost> desktop;                   // default: none, no window to act on
  std::shared_ptr<platform::SecureStore> secureStore;     // default: the Secret Service
};

class QuenlowAudioModule : public nm::Module, public std::enable_shared_from_this<QuenlowAudioModule> {
 public:
  static constexpr const char* kStateQueueLabel = "com.harbenlode.arbelune.scheduler";
  using Buffer = audio::BufferRef;
  using MutableBuffer = std::shared_ptr<audio::PCMBuffer>;

  static std::shared_ptr<QuenlowAudioModule> make(std::weak_ptr<nm::HostContext> context,
                                                  QuenlowAudioEnvironment environment = {});
  QuenlowAudioModule(std::weak_ptr<nm::HostContext> context, QuenlowAudioEnvironment environment);
  ~QuenlowAudioModule() override;

  nm::ModuleDefinition definition() override;

  // Creation and destruction actions.
  void handleModuleCreate();
  void handleModuleDestroy();

  // Events: posted to the main queue holding the module weakly.
  void emitOnMain(std::string name, nm::Object body);
  void emitBeatOnMain(nm::Object body, double delaySeconds);

  // A timer on the state queue that calls `tick` every interval, the first
  // time at once, for as long as the module lives.
  std::shared_ptr<platform::TimerSource> startTicking(platform::Duration interval, void (QuenlowAudioModule::*tick)());

  // Session and engine.
  void configureSession(bool forceInput);
  void setupEngine();
  bool ensureEngineStarted();
  void stopEngineIfIdle();
  void setMeasurementModeInternal(bool on);

  // Sounds.
  std::optional<Buffer> makeSilentBuffer(double seconds) const;
  std::optional<Buffer> makeClick(double freq, double decay, double amp);
  std::optional<Buffer> makeBell() const;
  void rebuildSub();
  void loadSound(const std::string& clickPath, const std::string& accentPath);
  std::optional<Buffer> loadAndConvert(const std::string& path) const;
  Buffer scaledCopy(const Buffer& source, float gain) const;
  Buffer pitchedCopy(const Buffer& source, double pitch, float gain) const;
  std::optional<Buffer> clickBuffer(int64_t level, bool isSubdivision) const;

  // Metronome.
  void configureLocked(const MetronomeConfigRecord& r);
  void startMetronomeInternal();
  void startMetronomeAlignedInternal(double delaySec, int64_t startBeatInBar);
  void stopMetronomeInternal();
  void startMetronomeLocked(std::optional<double> alignDelaySec, int64_t startBeatInBar);
  void stopMetronomeLocked();
  void tick();
  double tickIntervalSamples(int64_t n) const;
  void applyTrainer();

  // Spoken count-in.
  int64_t speechFrames(const Buffer& buffer) const;
  Buffer trimmedTail(const Buffer& buffer) const;
  int64_t detectOnset(const Buffer& buffer) const;
  std::vector<int64_t> defaultCountSplit(int64_t beats) const;
  std::vector<int64_t> buildCountInWords() const;
  std::optional<Buffer> timeCompressed(const Buffer& buffer, double rate) const;
  void prepareCountInBuffers();
  void configureCountInSamples(const MetronomeConfigRecord& r);
  // The tick's count-in branch for the tick at sample time p.
  void countInTickLocked(int64_t p);
  // The host time of sample time p on the click player's timeline, by the
  // tick's anchor, less an onset of `onset` frames.
  audio::AudioTime hostTimeForSample(int64_t p, int64_t onset = 0) const;

  // Drum groove.
  void configureGrooveLocked(const GrooveConfigRecord& r);
  void scheduleGrooveBeat(int64_t barInPattern, int64_t beatInBar, int64_t beatStart, double beatSamples);

  // Piano and comping.
  void loadPianoSoundbankIfNeeded();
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
  std::vector<int64_t> compingDetachLocked();
  void compingReleaseNotes();
  // The tick's comping step; answers whether it anchored comping at this tick.
  bool compingStep(int64_t p, int64_t anchor, double q, bool downbeat);
  void scheduleCompingChord(std::vector<int64_t> notes, int64_t target, int64_t current);

  // MIDI input. startMidiInput runs in the creation action; the handlers are
  // the manager's callbacks (notes and sustain on its receive thread, source
  // changes on the main queue).
  void startMidiInput();
  void handleMidiNote(int64_t note, int64_t velocity, bool on);
  void handleMidiSustain(bool on);
  void handleMidiSourcesChanged();
  // On the state queue: stops the piano after `delay` unless a note or an
  // activation bumps midiIdleGen first.
  void scheduleMidiIdleCheckLocked(platform::Duration delay);

  // Two-track transport. The ...Internal operations post to the state queue;
  // the rest run on it.
  void loadPlayerTrackInternal(int64_t slot, std::string path, nm::Promise promise);
  void clearPlayerTrackInternal(int64_t slot);
  void setTrackOffsetInternal(int64_t slot, double seconds);
  void setTrackVolumeInternal(int64_t slot, double volume);
  void playTransportInternal();
  void pauseTransportInternal();
  void stopTransportInternal();
  void seekTransportInternal(double seconds);
  void setPlayerRateInternal(double rate);
  void setPitchSemitonesInternal(double semitones);
  void setPitchCentsInternal(double cents);
  void setLoopInternal(double start, double end, bool enabled);
  void setLoopEnabledInternal(bool enabled);
  double loadPlayerTrackLocked(int64_t slot, const std::string& path);
  void clearPlayerTrackLocked(int64_t slot);
  void setTrackOffsetLocked(int64_t slot, double seconds);
  void setTrackVolumeLocked(int64_t slot, double volume);
  void playTransportLocked();
  void pauseTransportLocked();
  void seekTransportLocked(double seconds);
  void setPlayerRateLocked(double rate);
  void setPitchLocked(double semitones, double cents);
  void setLoopLocked(double start, double end, bool enabled);
  void setLoopEnabledLocked(bool enabled);
  void stopTransportInternalSync();
  double currentPositionSec() const;
  void scheduleTrack(int64_t slot, uint64_t startHost);
  void startTracks(double leadSec);
  void rescheduleFrom(double seconds, double leadSec);
  void stopTransportPlayers();
  void startTransportTimer();
  void transportTick();
  void emitTransport(double position);
  void updateTransportDuration();
  void applyTimePitch(int64_t slot);
  void publishTransport();
  void videoSync(bool hard);
  // "videoAttach" goes through the state queue for the transport's values,
  // then to the main queue; "videoDetach" goes to the main queue directly.
  void videoAttachInternal(std::string path);
  void videoDetachInternal();

  // File analyses: each runs as one work item on the global queue and
  // settles its promise there; none touches module state.
  static void detectTempoInternal(const std::string& path, nm::Promise promise);
  static void getWaveformInternal(std::string path, int64_t buckets, nm::Promise promise);
  static void buildWaveformPeaksInternal(std::string path, int64_t samplesPerBin, nm::Promise promise);
  static void detectTuningCentsInternal(std::string path, nm::Promise promise);

  // Live tuner.
  void startTunerInternal();
  void stopTunerInternal();
  void startTunerLocked();
  void stopTunerLocked();
  // Called by the input tap on the audio input thread for every buffer while the tuner runs.
  void analyzeTuner(const audio::PCMBuffer& buffer);

  // Record permission and the one input tap. The completion gets whether the
  // input may be used. The tap operations run on the state queue.
  void requestMic(std::function<void(bool)> completion);
  void ensureInputTap();
  void removeInputTapIfIdle();
  // The tap's block, on the audio input thread.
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
  // (input latency + output latency + I/O buffer duration) of the session, in milliseconds.
  double reportedLatencyMs() const;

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

  // Session recovery, routes and inputs. The observers are registered by the
  // creation action and hold the module weakly; their handlers run on the
  // posting thread and only read the session and post work.
  void observeRouteChanges();
  void observeInterruptions();
  void observeConfigurationChange();
  void observeMediaServicesReset();
  void handleRouteChange(const platform::Notification& n);
  void handleInterruption(const platform::Notification& n);
  void handleConfigurationChange();
  void handleMediaServicesReset();
  // Posts the recovery to the state queue; any thread.
  void resumeAfterInterruption();
  void resumeAfterInterruptionLocked();
  nm::Object routeDict() const;
  nm::Array inputsList() const;
  static std::string inputTypeLabel(audio::PortType type);
  void setPreferredInputInternal(std::string uid);
  void setScoreAudioActiveLocked(bool active);

  // Remote commands. Registration runs on the main queue, cancellation on the
  // destruction action's thread. handleDarwin runs where it is called (the
  // main queue, or the creation action for a pending command); nudgeBpm on
  // the state queue.
  void registerDarwinObserver();
  void unregisterDarwinObserver();
  void handleDarwin(const std::string& name);
  void runMetronomeCommandLocked(const std::string& name);
  void nudgeBpm(int64_t delta);
  void consumePendingIntentCommand();

  // Desktop services on the host's windows, posted to the main queue.
  void shareFileInternal(std::string path, nm::Promise promise);
  void configureMacWindowInternal();
  void openFileExternallyInternal(std::string path);
  void setWindowTitleInternal(std::string title);
  void setWindowSizeInternal(double width, double height);

  platform::DispatchQueue& stateQueue() const { return *queue; }
  audio::AudioSession& session() const { return *session_; }

  // ---- Stored state. Everything is changed on the state queue unless noted. ----

  // Engine, session and sounds.
  std::unique_ptr<audio::AudioEngine> engine;
  std::shared_ptr<audio::PlayerNode> player = std::make_shared<audio::PlayerNode>();
  std::shared_ptr<audio::PlayerNode> bellPlayer = std::make_shared<audio::PlayerNode>();
  std::optional<Buffer> clickNormal, clickAccent, clickStrong;
  double sampleRate = 44100;
  std::optional<Buffer> loadedNormal, loadedAccent, loadedStrong, baseSample, subBuffer, clickSub, bellBuffer;
  std::shared_ptr<audio::PlayerNode> keepAlivePlayer = std::make_shared<audio::PlayerNode>();
  std::optional<Buffer> silentBuffer;
  bool measurementMode = false;
  bool sessionConfigured = false;

  // State queue.
  std::shared_ptr<platform::DispatchQueue> queue;

  // Metronome and tempo trainer.
  std::shared_ptr<platform::TimerSource> timer;
  std::atomic<bool> metronomeRunning{false};  // read on the JavaScript thread
  std::atomic<int64_t> metronomeGen{0};       // read on the main queue
  std::atomic<double> bpm{120};               // read on the JavaScript thread
  double tempoPercent = 100;
  int64_t beatsPerBar = 4;
  int64_t denominator = 4;
  bool accentsEnabled = false;
  std::vector<int64_t> accents = {3, 2, 2, 2};
  int64_t subdivision = 1;
  double subVolume = 0.5;
  double swing = 0;
  std::string trainerMode = "off";
  double startBpm = 80;
  double stepBpm = 5;
  int64_t everyBars = 4;
  double rampTargetBpm = 160;
  double rampSeconds = 120;
  double maxBpm = 300;
  double minBpm = 30;
  bool loopTrainer = false;
  bool bellOnStep = false;
  double trainerDir = 1;
  std::string currentSoundPath, currentAccentPath;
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

  // Spoken count-in.
  std::shared_ptr<audio::PlayerNode> voicePlayer = std::make_shared<audio::PlayerNode>();
  bool countInEnabled = false;
  std::string countInMode = "voice";
  std::vector<std::string> voicePaths;
  std::vector<std::optional<Buffer>> voiceBuffers;
  std::vector<int64_t> voiceOnsets;
  std::string andPath;
  std::optional<Buffer> andBuffer;
  int64_t andOnset = 0;
  std::string stickPath;
  std::optional<Buffer> stickBuffer;
  int64_t stickOnset = 0;
  int64_t countInTicksRemaining = 0;
  int64_t countInTick = 0;
  std::vector<int64_t> countInWords;
  std::vector<std::optional<Buffer>> countInVoice;
  std::vector<int64_t> countInOnsets;
  std::optional<Buffer> countInAnd;
  int64_t countInAndOnset = 0;
  std::map<std::string, Buffer> countInCache;

  // Drum groove.
  std::shared_ptr<audio::PlayerNode> kickPlayer = std::make_shared<audio::PlayerNode>();
  std::shared_ptr<audio::PlayerNode> snarePlayer = std::make_shared<audio::PlayerNode>();
  std::shared_ptr<audio::PlayerNode> hatPlayer = std::make_shared<audio::PlayerNode>();
  std::shared_ptr<audio::PlayerNode> cymbalPlayer = std::make_shared<audio::PlayerNode>();
  bool drumsEnabled = false;
  double clickVolume = 0;
  int64_t grooveStepsPerBeat = 4;
  int64_t grooveBars = 1;
  bool grooveSwingEighth = false;
  double grooveVolume = 0.9;
  std::map<std::string, std::vector<double>> groovePattern;
  std::map<std::string, std::string> drumPaths;
  std::map<std::string, Buffer> drumBuffers;
  std::map<std::string, int64_t> drumOnset;

  // Piano and comping.
  std::shared_ptr<audio::SamplerNode> piano;
  std::shared_ptr<audio::ReverbNode> pianoReverb;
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

  // MIDI input.
  std::shared_ptr<MidiInputManager> midi;  // read on the JavaScript thread and by the destruction action
  int64_t midiIdleGen = 0;

  // Remote commands.
  bool darwinObserverRegistered = false;  // under notifyMutex
  std::vector<int32_t> notifyTokens;      // under notifyMutex
  std::atomic<int64_t> activitySeq{0};    // read on the JavaScript thread

  // Input tap and recording.
  std::atomic<bool> recording{false};         // read on the input and JavaScript threads
  double lastLevelEmit = 0;                   // host-clock seconds; audio input thread only
  bool inputTapInstalled = false;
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

  // Two-track transport.
  std::shared_ptr<audio::PlayerNode> playerA = std::make_shared<audio::PlayerNode>();
  std::shared_ptr<audio::PlayerNode> playerB = std::make_shared<audio::PlayerNode>();
  std::shared_ptr<audio::TimePitchNode> timePitchA, timePitchB;
  std::shared_ptr<audio::AudioFileReader> fileA, fileB;
  double fileADur = 0, fileBDur = 0;
  double offsetA = 0, offsetB = 0;
  float volA = 1.0f, volB = 1.0f;
  std::optional<audio::AudioFormat> connFmtA, connFmtB;
  std::atomic<double> playerRate{1.0};           // read on the audio input thread
  std::atomic<bool> transportPlaying{false};     // as playerRate
  double transportSeekSec = 0;
  uint64_t transportStartHost = 0;
  std::optional<int64_t> transportStartFrame;    // the engine frame of transportStartHost, when known
  TransportSnapshotCell transportSnapshot;       // rate, playing, seek, start host and frame: read on the audio input thread
  double transportDurationSec = 0;
  std::shared_ptr<platform::TimerSource> transportTimer;
  double pitchSemitones = 0;
  double pitchCents = 0;
  double loopStart = 0, loopEnd = 0;
  bool loopEnabled = false;

 private:
  platform::DispatchQueue& mainQueue() const;
  // The JavaScript functions of each feature, added in the function table's order.
  void defineMetronomeFunctions(nm::ModuleDefinition& d);
  void defineGrooveFunctions(nm::ModuleDefinition& d);
  void defineTunerFunctions(nm::ModuleDefinition& d);
  void defineSessionFunctions(nm::ModuleDefinition& d);
  void defineScoreAudioFunctions(nm::ModuleDefinition& d);
  void defineCalibrationFunctions(nm::ModuleDefinition& d);
  void defineRouteFunctions(nm::ModuleDefinition& d);
  void defineRecordingFunctions(nm::ModuleDefinition& d);
  void defineTempoFunctions(nm::ModuleDefinition& d);
  void defineRenderFunctions(nm::ModuleDefinition& d);
  void defineExtractFunctions(nm::ModuleDefinition& d);
  void definePianoFunctions(nm::ModuleDefinition& d);
  void defineMidiFunctions(nm::ModuleDefinition& d);
  void defineTransportFunctions(nm::ModuleDefinition& d);
  void defineWaveformFunctions(nm::ModuleDefinition& d);
  void defineVideoFunctions(nm::ModuleDefinition& d);
  void defineRemoteFunctions(nm::ModuleDefinition& d);
  void defineShareFunctions(nm::ModuleDefinition& d);
  void defineWindowColourFunctions(nm::ModuleDefinition& d);
  void defineLogAndKeychainFunctions(nm::ModuleDefinition& d);
  void defineWindowFunctions(nm::ModuleDefinition& d);

  platform::DispatchQueue* mainQueue_;
  audio::AudioSession* session_;
  std::shared_ptr<audio::AudioDevices> devices_;
  VideoPlayerFactory videoPlayerFactory_;
  QuenlowViewFactories viewFactories_;
  std::shared_ptr<RecordPermission> recordPermission_;
  std::shared_ptr<audio::midi::Service> midiService_;
  std::function<double()> monotonicSeconds_;
  std::shared_ptr<NotifyCenter> notifyCenter_;
  std::shared_ptr<platform::UserDefaults> userDefaults_;
  std::function<double()> wallClockSeconds_;
  std::filesystem::path debugLog_;
  std::shared_ptr<DesktopHost> desktop_;  // main queue only
  std::shared_ptr<platform::SecureStore> secureStore_;
  std::mt19937 noise_;
  std::mutex notifyMutex;
  bool destroyed_ = false;  // under notifyMutex
};
