// The sound server killed by its process id while the metronome, a take and
// the transport run, then started again: what JavaScript hears of it, how
// soon the clicks come back, whether they keep their grid, and whether the
// take is whole. Then the route events of a PulseAudio sink added and
// removed. Each test runs a server of its own, so that it may kill it.

#include <gtest/gtest.h>
#include <jack/jack.h>
#include <sndfile.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include "audio/devices/jack_backend.h"
#include "audio/jack_clients.h"
#include "audio/devices/audio_session.h"
#include "audio/devices/pulse_backend.h"
#include "tests/audio/devices/jack_test_server.h"
#include "tests/audio/devices/test_backend_support.h"
#include "tests/quenlow-audio/jack_engine_ports.h"
#include "tests/quenlow-audio/module_rig.h"

namespace zvtest {
namespace {

using audio::test::ChildProcess;
using audio::test::TempDir;
using audio::test::waitUntil;

constexpr double kRate = 48000;
constexpr double kBpm = 120;
constexpr int64_t kBeatFrames = 24000;  // at 120 bpm and 48 kHz
constexpr float kClickThreshold = 0.5f;

std::string writeToneWav(const std::string& path, double seconds, double hz, float amplitude) {
  SF_INFO info{};
  info.samplerate = static_cast<int>(kRate);
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  std::vector<float> samples(static_cast<size_t>(seconds * kRate));
  for (size_t i = 0; i < samples.size(); ++i)
    samples[i] = amplitude * static_cast<float>(std::sin(2 * M_PI * hz * static_cast<double>(i) / kRate));
  sf_writef_float(f, samples.data(), static_cast<sf_count_t>(samples.size()));
  sf_close(f);
  return path;
}

std::vector<float> readMono(const std::string& path, SF_INFO* infoOut = nullptr) {
  SF_INFO info{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  if (!f) return {};
  std::vector<float> all(static_cast<size_t>(info.frames * info.channels));
  sf_readf_float(f, all.data(), info.frames);
  sf_close(f);
  std::vector<float> mono(static_cast<size_t>(info.frames));
  for (size_t i = 0; i < mono.size(); ++i) mono[i] = all[i * static_cast<size_t>(info.channels)];
  if (infoOut) *infoOut = info;
  return mono;
}

std::vector<int64_t> clickFrames(const std::vector<float>& samples) {
  std::vector<int64_t> clicks;
  for (size_t i = 1; i < samples.size(); ++i) {
    if (samples[i] > kClickThreshold && samples[i - 1] <= kClickThreshold) clicks.push_back(static_cast<int64_t>(i));
  }
  return clicks;
}

// How the gaps between successive clicks sit on the beat: the worst distance
// from a whole number of beats, and the count of gaps shorter than a beat
// (a doubled click).
struct GridCheck {
  int64_t worstFrames = 0;
  int doubled = 0;
  size_t gaps = 0;
  std::string offGaps;  // the gaps that are not whole beats, in frames
};
GridCheck checkGrid(const std::vector<int64_t>& clicks) {
  GridCheck g;
  for (size_t i = 1; i < clicks.size(); ++i) {
    const int64_t gap = clicks[i] - clicks[i - 1];
    const int64_t beats = std::max<int64_t>(1, std::llround(static_cast<double>(gap) / kBeatFrames));
    g.worstFrames = std::max(g.worstFrames, std::abs(gap - beats * kBeatFrames));
    if (gap != beats * kBeatFrames) g.offGaps += " " + std::to_string(gap);
    if (gap < kBeatFrames / 2) ++g.doubled;
    ++g.gaps;
  }
  return g;
}

// The module with the metronome (a one-sample click), a take and the
// transport running, on the given backend; events reach a recording host.
struct RunningModule {
  // midi: nullptr for the module's own (JACK MIDI, else the ALSA sequencer).
  RunningModule(std::shared_ptr<audio::DeviceBackend> backend, const std::string& folder,
                std::shared_ptr<audio::midi::Service> midi) {
    QuenlowAudioEnvironment env;
    env.backend = std::move(backend);
    env.mainQueue = mainQueue.get();
    env.midiService = std::move(midi);
    host->clock = [this] { return seconds(static_cast<int64_t>(platform::HostClock::now() - created)); };
    module = QuenlowAudioModule::make(host, env);
    module->describe();
    take = folder + "/take.wav";
    const std::string track = writeToneWav(folder + "/track.wav", 30, 220, 0.05f);
    auto& m = *module;
    m.stateQueue().sync([&] {
      m.handleModuleCreate();
      MetronomeConfigRecord r;
      r.bpm = kBpm;
      r.soundPath = writeImpulseWav(kRate);
      m.metronome().configureLocked(r);
      m.metronome().startMetronomeLocked(std::nullopt, 0);
      m.transport().loadPlayerTrackLocked(0, track);
      m.transport().playTransportLocked();
    });
    std::atomic<int> started{-1};
    m.recorder().startRecordingInternal(take, 10, nm::Promise([&](nm::Settlement s) { started = s.value == nm::Value(true); }));
    waitUntil([&] { return started >= 0; });
    recordingStarted = started == 1;
    takeStartedAt = host->clock();
  }

  // The session keeps the devices it was given; they go while their server runs.
  ~RunningModule() {
    module.reset();
    audio::AudioSession::shared().useDevices(nullptr);
  }

  // The take's description, once stopped.
  std::optional<nm::Object> stopAll() {
    auto& m = *module;
    std::optional<nm::Value> description;
    std::atomic<bool> stopped{false};
    m.recorder().stopRecordingInternal(nm::Promise([&](nm::Settlement s) {
      description = s.value;
      stopped = true;
    }));
    waitUntil([&] { return stopped.load(); });
    m.stateQueue().sync([&] {
      m.metronome().stopMetronomeLocked();
      m.transport().pauseTransportLocked();
    });
    if (!description || !description->getIf<nm::Object>()) return std::nullopt;
    return *description->getIf<nm::Object>();
  }

  // Events other than the beats and the record levels, which come many a second.
  // Times on the host's clock: seconds since the module was made.
  void printEvents(double killedAt) {
    std::lock_guard lock(host->mutex);
    std::map<std::string, std::array<int, 3>> counts;  // before the kill, until recovery, after
    for (const auto& e : host->events) {
      const int phase = e.at < killedAt ? 0 : (recoveredAt && e.at >= *recoveredAt ? 2 : 1);
      ++counts[e.name][phase];
      if (e.name != "onBeat" && e.name != "onRecordLevel" && e.name != "onTransport")
        std::printf("  event %-14s at %+.3f s after the kill\n", e.name.c_str(), e.at - killedAt);
    }
    for (const auto& [name, c] : counts)
      std::printf("  %-14s before the kill %4d, until clicks returned %4d, after %4d\n", name.c_str(), c[0], c[1], c[2]);
  }

  std::shared_ptr<platform::DispatchQueue> mainQueue = platform::makeSerialQueue("test-main");
  std::shared_ptr<RecordingHost> host = std::make_shared<RecordingHost>();
  std::shared_ptr<QuenlowAudioModule> module;
  std::string take;
  bool recordingStarted = false;
  double takeStartedAt = 0;
  std::optional<double> recoveredAt;  // the host's clock at the first click after the restart
  const platform::HostTime created = platform::HostClock::now();
  static double seconds(int64_t ns) { return static_cast<double>(ns) / 1e9; }
};

// The take must open, hold every frame it claims, and carry sound from
// before the kill and after the recovery.
void expectTakeWhole(const nm::Object& d, const std::string& path, double killedAfterSec) {
  EXPECT_EQ(*nm::find(d, "writeFailed"), nm::Value(false));
  SF_INFO info{};
  const std::vector<float> samples = readMono(path, &info);
  ASSERT_FALSE(samples.empty()) << "the take does not open";
  const double duration = *nm::find(d, "durationSec")->getIf<double>();
  EXPECT_DOUBLE_EQ(duration, static_cast<double>(info.frames) / info.samplerate);
  const auto peakIn = [&](double fromSec, double toSec) {
    float peak = 0;
    for (auto i = static_cast<size_t>(fromSec * info.samplerate);
         i < std::min(samples.size(), static_cast<size_t>(toSec * info.samplerate)); ++i)
      peak = std::max(peak, std::fabs(samples[i]));
    return peak;
  };
  const double end = static_cast<double>(info.frames) / info.samplerate;
  const float before = peakIn(0, killedAfterSec - 0.2), after = peakIn(end - 1.5, end);
  std::printf("  take: %lld frames, %.3f s, %d channels; peak %.3f before the kill, %.3f in its last 1.5 s\n",
              static_cast<long long>(info.frames), end, info.channels, before, after);
  EXPECT_GT(before, 0.1f);
  EXPECT_GT(after, 0.1f);
}

// A client on the test's JACK server that records where clicks fall in the
// engine's first output (frames of the stream, which a late server does not
// skip, unlike its frame clock), plays a tone into its first input, and
// wires itself to the engine whenever the engine's ports are there.
class JackListener {
 public:
  JackListener() : frames_(kCapacity) {
    // A client of this process like the module's own, so it opens and closes with them.
    client_ = audio::jack::openClient("arbelune-test-listener", JackNoStartServer, nullptr);
    if (!client_) return;
    in_ = jack_port_register(client_, "in", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    out_ = jack_port_register(client_, "out", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    jack_set_process_callback(client_, &JackListener::process, this);
    jack_on_shutdown(
        client_,
        [](void* self) {
          const audio::jack::CallbackScope scope;
          audio::jack::clientLost();
          static_cast<JackListener*>(self)->gone_ = true;
        },
        this);
    jack_set_xrun_callback(
        client_,
        [](void* self) {
          const audio::jack::CallbackScope scope;
          return ++static_cast<JackListener*>(self)->xruns_, 0;
        },
        this);
    jack_activate(client_);
    wiring_ = std::thread([this] {
      while (!done_ && !gone_) {
        if (const auto out = engineJackPort(client_, "out_1")) jack_connect(client_, out->c_str(), jack_port_name(in_));
        if (const auto in = engineJackPort(client_, "in_1")) jack_connect(client_, jack_port_name(out_), in->c_str());
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
  }
  ~JackListener() {
    done_ = true;
    if (wiring_.joinable()) wiring_.join();
    audio::jack::closeClient(client_);
  }
  bool ready() const { return client_ && in_ && out_; }
  // Cycles the server ran late: one may move a click by a period, as the
  // engine's client and this one need not lose the same cycle.
  int xruns() const { return xruns_.load(); }
  std::vector<int64_t> clicks() const {
    const size_t n = std::min(count_.load(std::memory_order_acquire), kCapacity);
    return {frames_.begin(), frames_.begin() + static_cast<std::ptrdiff_t>(n)};
  }
  std::optional<platform::HostTime> firstClickHost() const {
    return count_.load() > 0 ? std::optional<platform::HostTime>(firstHost_.load()) : std::nullopt;
  }

 private:
  static constexpr size_t kCapacity = 4096;
  static int process(jack_nframes_t frames, void* self) {
    const audio::jack::ProcessScope scope;
    auto* l = static_cast<JackListener*>(self);
    const auto* in = static_cast<const float*>(jack_port_get_buffer(l->in_, frames));
    auto* out = static_cast<float*>(jack_port_get_buffer(l->out_, frames));
    for (jack_nframes_t i = 0; i < frames; ++i) {
      out[i] = 0.5f * static_cast<float>(std::sin(2 * M_PI * 440 * static_cast<double>(l->toneFrame_++) / kRate));
      const bool click = in[i] > kClickThreshold && l->previous_ <= kClickThreshold;
      l->previous_ = in[i];
      if (!click) continue;
      const size_t n = l->count_.load(std::memory_order_relaxed);
      if (n == 0) l->firstHost_ = platform::HostClock::now();
      if (n < kCapacity) l->frames_[n] = l->streamFrame_ + i;
      l->count_.store(n + 1, std::memory_order_release);
    }
    l->streamFrame_ += frames;
    return 0;
  }

  jack_client_t* client_ = nullptr;
  jack_port_t* in_ = nullptr;
  jack_port_t* out_ = nullptr;
  std::vector<int64_t> frames_;
  std::atomic<size_t> count_{0};
  std::atomic<platform::HostTime> firstHost_{0};
  float previous_ = 0;
  int64_t toneFrame_ = 0;
  int64_t streamFrame_ = 0;  // frames of the stream heard so far
  std::atomic<int> xruns_{0};
  std::atomic<bool> done_{false}, gone_{false};
  std::thread wiring_;
};

TEST(ServerLoss, JackKilledAndStartedAgain) {
  // Real-time scheduling keeps the dummy driver's cycles on time (granted to root).
  audio::test::JackTestServer jackd("zvrecover", true);
  const std::string& server = jackd.name();
  setenv("JACK_DEFAULT_SERVER", server.c_str(), 1);
  ASSERT_TRUE(jackd.start());
  auto listener = std::make_unique<JackListener>();
  ASSERT_TRUE(listener->ready());
  TempDir dir;
  audio::JackOptions options;
  options.serverName = server;
  options.connectPhysicalPorts = false;
  // The real MIDI input: its JACK client goes with the server and comes back with it.
  RunningModule run(std::make_shared<audio::JackBackend>(options), dir.path(), nullptr);
  ASSERT_TRUE(run.recordingStarted);
  std::this_thread::sleep_for(std::chrono::seconds(3));
  const GridCheck before = checkGrid(listener->clicks());
  std::printf("JACK: before the kill %zu clicks, worst gap error %lld frames (off gaps:%s), %d doubled, %d xruns\n",
              before.gaps + 1, static_cast<long long>(before.worstFrames), before.offGaps.c_str(), before.doubled,
              listener->xruns());

  const pid_t pid = jackd.pid();
  const double killedAt = run.host->clock();
  jackd.kill(SIGKILL);
  listener.reset();
  std::printf("JACK: killed jackd (pid %d) %.3f s into the run\n", pid, killedAt);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  ASSERT_TRUE(jackd.start());
  const double restartedAt = run.host->clock();
  listener = std::make_unique<JackListener>();
  ASSERT_TRUE(listener->ready());
  ASSERT_TRUE(waitUntil([&] { return listener->firstClickHost().has_value(); }, std::chrono::seconds(10)))
      << "no click came back";
  run.recoveredAt = RunningModule::seconds(static_cast<int64_t>(*listener->firstClickHost() - run.created));
  std::printf("JACK: server answered again %.3f s after the kill; first click %.3f s after that (%.3f s after the kill)\n",
              restartedAt - killedAt, *run.recoveredAt - restartedAt, *run.recoveredAt - killedAt);
  std::this_thread::sleep_for(std::chrono::seconds(4));

  const std::vector<int64_t> after = listener->clicks();
  const GridCheck grid = checkGrid(after);
  std::printf("JACK: after recovery %zu clicks, worst gap error %lld frames (off gaps:%s), %d doubled, %d xruns\n",
              after.size(), static_cast<long long>(grid.worstFrames), grid.offGaps.c_str(), grid.doubled,
              listener->xruns());
  EXPECT_GE(after.size(), 7u);
  if (listener->xruns() == 0) {
    EXPECT_EQ(grid.worstFrames, 0);
  }
  EXPECT_EQ(grid.doubled, 0);
  EXPECT_TRUE(run.module->transport().isPlaying());
  const auto description = run.stopAll();
  run.printEvents(killedAt);
  ASSERT_TRUE(description);
  expectTakeWhole(*description, run.take, killedAt - run.takeStartedAt);
  std::printf("JACK: checks done\n");
}


// A private PulseAudio server with one 48 kHz null sink, whose monitor is
// the only source: the take hears the clicks, and so does parec.
struct PulseServer {
  explicit PulseServer(const std::string& folder) : socket(folder + "/native"), folder(folder) {}
  bool start() {
    std::filesystem::remove(socket);  // a killed server leaves it behind
    process = std::make_unique<ChildProcess>(
        std::vector<std::string>{"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
                                 "-L", "module-native-protocol-unix socket=" + socket + " auth-anonymous=1", "-L",
                                 "module-null-sink sink_name=zvnull rate=48000"},
        std::vector<std::string>{"HOME=" + folder, "XDG_RUNTIME_DIR=" + folder});
    return waitUntil([&] { return pactl("info") == 0; }, std::chrono::seconds(10));
  }
  std::string address() const { return "unix:" + socket; }
  int pactl(const std::string& args) const {
    return std::system(("PULSE_SERVER=" + address() + " pactl " + args + " >/dev/null 2>&1").c_str());
  }
  std::string pactlOutput(const std::string& args) const {
    std::string out;
    if (FILE* p = popen(("PULSE_SERVER=" + address() + " pactl " + args + " 2>/dev/null").c_str(), "r")) {
      char buf[256];
      while (fgets(buf, sizeof buf, p)) out += buf;
      pclose(p);
    }
    return out;
  }
  // Records the null sink's output into a float WAV until stopped.
  std::unique_ptr<ChildProcess> record(const std::string& path) const {
    return std::make_unique<ChildProcess>(std::vector<std::string>{
        "parec", "--server=" + address(), "--device=zvnull.monitor", "--rate=48000", "--channels=1",
        "--format=float32le", "--file-format=wav", "--latency-msec=20", path});
  }

  std::string socket, folder;
  std::unique_ptr<ChildProcess> process;
};

TEST(ServerLoss, PulseKilledAndStartedAgain) {
  TempDir dir;
  PulseServer pulse(dir.path());
  ASSERT_TRUE(pulse.start());
  auto recorder = pulse.record(dir.path() + "/before.wav");
  audio::PulseOptions options;
  options.serverName = pulse.address();
  auto backend = std::make_shared<audio::PulseBackend>(options);
  RunningModule run(backend, dir.path(), std::make_shared<FakeMidiService>());
  ASSERT_TRUE(run.recordingStarted);
  std::this_thread::sleep_for(std::chrono::seconds(3));
  const uint32_t resyncsBefore = backend->playbackResyncCount();
  const pid_t pid = pulse.process->pid();
  const double killedAt = run.host->clock();
  pulse.process->kill(SIGKILL);
  recorder.reset();  // parec ends with its server
  const GridCheck before = checkGrid(clickFrames(readMono(dir.path() + "/before.wav")));
  std::printf("Pulse: before the kill %zu clicks, worst gap error %lld frames (off gaps:%s), %d doubled, %u underruns\n",
              before.gaps + 1, static_cast<long long>(before.worstFrames), before.offGaps.c_str(), before.doubled,
              resyncsBefore);
  std::printf("Pulse: killed pulseaudio (pid %d) %.3f s into the run\n", pid, killedAt);

  std::this_thread::sleep_for(std::chrono::seconds(1));
  ASSERT_TRUE(pulse.start());
  const double restartedAt = run.host->clock();
  recorder = pulse.record(dir.path() + "/after.wav");
  // parec's file holds about 2 s less than it ran (3 s of 5 were seen), which
  // left six clicks, the least the check below takes, with no margin.
  std::this_thread::sleep_for(std::chrono::seconds(8));
  recorder->kill(SIGINT);  // parec closes its file
  const uint32_t underruns = backend->playbackResyncCount();  // counted afresh by the recovery's new stream
  const std::vector<int64_t> after = clickFrames(readMono(dir.path() + "/after.wav"));
  ASSERT_FALSE(after.empty()) << "no click came back";
  // parec starts recording within a few milliseconds of its start.
  run.recoveredAt = restartedAt + static_cast<double>(after.front()) / kRate;
  const GridCheck grid = checkGrid(after);
  std::printf("Pulse: server answered again %.3f s after the kill; first click about %.3f s after that (%.3f s after "
              "the kill)\n",
              restartedAt - killedAt, *run.recoveredAt - restartedAt, *run.recoveredAt - killedAt);
  std::printf("Pulse: after recovery %zu clicks, worst gap error %lld frames (off gaps:%s), %d doubled, %u underruns\n",
              after.size(), static_cast<long long>(grid.worstFrames), grid.offGaps.c_str(), grid.doubled, underruns);
  EXPECT_GE(after.size(), 6u);
  EXPECT_EQ(grid.doubled, 0);
  // An underrun delays everything after it by the silence the server filled in.
  // The clicks are heard through parec on the sink's monitor, which adds
  // jitter of its own (up to 112 frames seen before any kill on a busy
  // machine), so the grid is judged at 3 ms.
  if (underruns == 0) {
    EXPECT_LE(grid.worstFrames, 144) << "a click more than 3 ms off its grid";
  }
  EXPECT_TRUE(run.module->transport().isPlaying());
  const auto description = run.stopAll();
  run.printEvents(killedAt);
  ASSERT_TRUE(description);
  expectTakeWhole(*description, run.take, killedAt - run.takeStartedAt);
}

// Sinks added and removed with pactl, and a new default: "onRoute" each
// time, with the route-change reasons the session gave the module.
TEST(SessionRoutes, PulseSinksAddedRemovedAndMadeDefault) {
  TempDir dir;
  PulseServer pulse(dir.path());
  ASSERT_TRUE(pulse.start());
  audio::PulseOptions options;
  options.serverName = pulse.address();
  QuenlowAudioEnvironment env;
  env.backend = std::make_shared<audio::PulseBackend>(options);
  auto mainQueue = platform::makeSerialQueue("test-main");
  env.mainQueue = mainQueue.get();
  env.midiService = std::make_shared<FakeMidiService>();
  auto host = std::make_shared<RecordingHost>();
  auto module = QuenlowAudioModule::make(host, env);
  module->describe();
  std::mutex mutex;
  std::vector<uint64_t> reasons;
  auto owner = std::make_shared<int>(0);
  audio::AudioSession::shared().notifications().addObserver(
      audio::SessionNotification::RouteChange, owner, [&](const platform::Notification& n) {
        const auto found = n.userInfo.find(audio::SessionNotification::RouteChangeReasonKey);
        std::lock_guard lock(mutex);
        reasons.push_back(found == n.userInfo.end() ? 0 : std::any_cast<uint64_t>(found->second));
      });
  module->stateQueue().sync([&] { module->handleModuleCreate(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the devices' first snapshot

  const auto step = [&](const std::string& what, const std::string& args) {
    const size_t eventsBefore = host->take("onRoute").size();
    const auto t0 = platform::HostClock::now();
    const std::string out = pulse.pactlOutput(args);
    const bool arrived = waitUntil([&] { return host->take("onRoute").size() > eventsBefore; });
    const double ms = static_cast<double>(platform::HostClock::now() - t0) / 1e6;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // a second event would show here
    const auto events = host->take("onRoute");
    std::lock_guard lock(mutex);
    std::printf("%s (pactl %s): %zu onRoute, first within %.1f ms of pactl's start; reasons so far:", what.c_str(),
                args.c_str(), events.size() - eventsBefore, ms);
    for (const uint64_t r : reasons) std::printf(" %llu", static_cast<unsigned long long>(r));
    std::printf("\n");
    for (size_t i = eventsBefore; i < events.size(); ++i) {
      const nm::Object& b = events[i].body;
      std::printf("  onRoute {output: \"%s\", isBluetooth: %d, isWired: %d}\n", nm::find(b, "output")->getIf<std::string>()->c_str(),
                  *nm::find(b, "isBluetooth")->getIf<bool>(), *nm::find(b, "isWired")->getIf<bool>());
    }
    EXPECT_TRUE(arrived) << what;
    return out;
  };
  const std::string index = step("sink added", "load-module module-null-sink sink_name=zvadded "
                                               "'sink_properties=\"device.description=Headset device.bus=bluetooth\"'");
  const auto lastRoute = [&] { return host->take("onRoute").back().body; };
  const auto lastReason = [&] {  // the observer appends on the session's thread
    std::lock_guard lock(mutex);
    return reasons.back();
  };
  // A Bluetooth sink outranks a null sink: the server makes it the default at once.
  EXPECT_EQ(lastReason(), audio::RouteChangeReason::NewDeviceAvailable);
  EXPECT_EQ(*nm::find(lastRoute(), "isBluetooth"), nm::Value(true));
  step("default back to the null sink", "set-default-sink zvnull");
  EXPECT_EQ(lastReason(), audio::RouteChangeReason::RouteConfigurationChange);
  EXPECT_EQ(*nm::find(lastRoute(), "isBluetooth"), nm::Value(false));
  step("default the Bluetooth sink", "set-default-sink zvadded");
  EXPECT_EQ(lastReason(), audio::RouteChangeReason::RouteConfigurationChange);
  EXPECT_EQ(*nm::find(lastRoute(), "output"), nm::Value(std::string("Headset")));
  step("sink removed", "unload-module " + index.substr(0, index.find_first_of("\r\n")));
  EXPECT_EQ(lastReason(), audio::RouteChangeReason::OldDeviceUnavailable);
  EXPECT_EQ(*nm::find(lastRoute(), "isBluetooth"), nm::Value(false));
  module.reset();
  audio::AudioSession::shared().useDevices(nullptr);
}

// The sink suspended under the running metronome and resumed: the session
// tells of an interruption that begins and one that ends with leave to
// resume, and the metronome plays on.
TEST(SessionInterruptions, PulseSinkSuspendedAndResumed) {
  TempDir dir;
  PulseServer pulse(dir.path());
  ASSERT_TRUE(pulse.start());
  audio::PulseOptions options;
  options.serverName = pulse.address();
  QuenlowAudioEnvironment env;
  env.backend = std::make_shared<audio::PulseBackend>(options);
  auto mainQueue = platform::makeSerialQueue("test-main");
  env.mainQueue = mainQueue.get();
  env.midiService = std::make_shared<FakeMidiService>();
  auto module = QuenlowAudioModule::make(std::make_shared<RecordingHost>(), env);
  module->describe();
  std::mutex mutex;
  std::vector<std::pair<uint64_t, uint64_t>> interruptions;  // type, options (0 when absent)
  auto owner = std::make_shared<int>(0);
  audio::AudioSession::shared().notifications().addObserver(
      audio::SessionNotification::Interruption, owner, [&](const platform::Notification& n) {
        const auto entry = [&](const char* key) {
          const auto found = n.userInfo.find(key);
          return found == n.userInfo.end() ? uint64_t{0} : std::any_cast<uint64_t>(found->second);
        };
        std::lock_guard lock(mutex);
        interruptions.emplace_back(entry(audio::SessionNotification::InterruptionTypeKey),
                                   entry(audio::SessionNotification::InterruptionOptionKey));
      });
  module->stateQueue().sync([&] {
    module->handleModuleCreate();
    module->metronome().startMetronomeLocked(std::nullopt, 0);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const auto count = [&] {
    std::lock_guard lock(mutex);
    return interruptions.size();
  };
  ASSERT_EQ(pulse.pactl("suspend-sink zvnull 1"), 0);
  EXPECT_TRUE(waitUntil([&] { return count() >= 1; }));
  ASSERT_EQ(pulse.pactl("suspend-sink zvnull 0"), 0);
  EXPECT_TRUE(waitUntil([&] { return count() >= 2; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  {
    std::lock_guard lock(mutex);
    std::printf("interruptions (type, options):");
    for (const auto& [type, opts] : interruptions)
      std::printf(" (%llu, %llu)", static_cast<unsigned long long>(type), static_cast<unsigned long long>(opts));
    std::printf("\n");
    ASSERT_GE(interruptions.size(), 2u);
    EXPECT_EQ(interruptions.front(), std::make_pair(audio::InterruptionType::Began, uint64_t{0}));
    EXPECT_EQ(interruptions.back(),
              std::make_pair(audio::InterruptionType::Ended, audio::kInterruptionOptionShouldResume));
  }
  EXPECT_TRUE(module->metronome().isRunning());
  EXPECT_TRUE(module->core().engine().isRunning());
  module->stateQueue().sync([&] { module->metronome().stopMetronomeLocked(); });
  module.reset();
  audio::AudioSession::shared().useDevices(nullptr);
}

}  // namespace
}  // namespace zvtest
