// Takes on the private JACK and PulseAudio servers of scripts/test-services.sh,
// started with no latency of the caller's ("startRecording"(path, 0)): the
// take holds what came in from the moment the start resolved until the stop,
// and its latency is the figure of the streams as they run, not the one the
// devices promised while the input was idle.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>

#include <jack/jack.h>

#include "audio/devices/jack_backend.h"
#include "audio/devices/pulse_backend.h"
#include "modules/quenlow-audio/quenlow_audio_module.h"
#include "tests/audio/devices/test_backend_support.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr double kTakeSec = 3.0;
constexpr uint32_t kTapFrames = 1024;

enum class Server { Jack, Pulse };

struct TakeRow {
  const char* name;
  Server server;
  bool metronome;  // the engine already plays, its stream without the input
};

void PrintTo(const TakeRow& row, std::ostream* os) { *os << row.name; }

std::shared_ptr<audio::DeviceBackend> backendFor(Server server) {
  if (server == Server::Jack) return std::make_shared<audio::JackBackend>();
  return std::make_shared<audio::PulseBackend>();
}

// Runs `call` with a promise and waits for its answer; `settledAt` is when it came.
nm::Value await(const std::function<void(nm::Promise)>& call, Clock::time_point* settledAt = nullptr) {
  std::atomic<bool> done{false};
  nm::Value value;
  call(nm::Promise([&](nm::Settlement s) {
    if (settledAt) *settledAt = Clock::now();
    value = s.value;
    done = true;
  }));
  EXPECT_TRUE(audio::test::waitUntil([&] { return done.load(); }, std::chrono::seconds(10)));
  return value;
}

double number(const nm::Object& d, const char* key) {
  const nm::Value* v = nm::find(d, key);
  return v && v->isNumber() ? *v->getIf<double>() : -1e300;
}

// Counts the cycles the JACK server ran late.
class XrunCounter {
 public:
  XrunCounter() {
    client_ = jack_client_open("arbelune-test-xruns", JackNoStartServer, nullptr);
    if (!client_) return;
    jack_set_xrun_callback(client_, [](void* self) { return ++static_cast<XrunCounter*>(self)->xruns_, 0; }, this);
    jack_activate(client_);
  }
  ~XrunCounter() {
    if (client_) jack_client_close(client_);
  }
  int xruns() const { return xruns_.load(); }

 private:
  jack_client_t* client_ = nullptr;
  std::atomic<int> xruns_{0};
};

class ServerTake : public ::testing::TestWithParam<TakeRow> {};

TEST_P(ServerTake, HoldsFromTheResolvedStartToTheStopWithTheRunningStreamsLatency) {
  const TakeRow row = GetParam();
  const bool up = row.server == Server::Jack ? audio::test::useTestJackServer() : audio::test::useTestPulseServer();
  if (!up) GTEST_SKIP() << "the private test server is not running";
  QuenlowAudioEnvironment env;
  env.backend = backendFor(row.server);
  auto module = QuenlowAudioModule::make({}, env);
  module->describe();
  auto& m = *module;
  m.stateQueue().sync([&] { m.handleModuleCreate(); });
  if (row.metronome) {
    m.stateQueue().sync([&] { m.metronome().startMetronomeLocked(std::nullopt, 0); });
    ASSERT_TRUE(m.core().engine().isRunning());
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  audio::test::TempDir dir;
  const std::string take = dir.path() + "/take.wav";
  std::optional<XrunCounter> xruns;
  if (row.server == Server::Jack) xruns.emplace();

  Clock::time_point started;
  ASSERT_EQ(await([&](nm::Promise p) { m.recorder().startRecordingInternal(take, 0, std::move(p)); }, &started), nm::Value(true));
  // What the session reports for the streams as they run, every 100 ms of
  // the take: PulseAudio's figure moves with what its buffers hold.
  double runningMinMs = 1e300, runningMaxMs = -1e300;
  const Clock::time_point stopAt = started + std::chrono::milliseconds(static_cast<int>(kTakeSec * 1000));
  for (auto at = started; at + std::chrono::milliseconds(100) < stopAt;) {
    at += std::chrono::milliseconds(100);
    std::this_thread::sleep_until(at);
    runningMinMs = std::min(runningMinMs, m.core().reportedLatencyMs());
    runningMaxMs = std::max(runningMaxMs, m.core().reportedLatencyMs());
  }
  std::this_thread::sleep_until(stopAt);
  const Clock::time_point stopAsked = Clock::now();
  const nm::Value description = await([&](nm::Promise p) { m.recorder().stopRecordingInternal(std::move(p)); });
  ASSERT_TRUE(description.isObject());
  const auto& d = *description.getIf<nm::Object>();
  if (row.metronome) m.stateQueue().sync([&] { m.metronome().stopMetronomeLocked(); });

  const double rate = number(d, "sampleRate");
  const double heldSec = std::chrono::duration<double>(stopAsked - started).count();
  const double durationSec = number(d, "durationSec");
  const double latencyMs = number(d, "latencyMs");
  std::printf("%s: take %.4f s for %.4f s between the start's answer and the stop; latencyMs %.3f (running %.3f … %.3f), "
              "takeOffsetSec %.5f, %llu overruns, %d xruns\n",
              row.name, durationSec, heldSec, latencyMs, runningMinMs, runningMaxMs, number(d, "takeOffsetSec"),
              static_cast<unsigned long long>(m.core().engine().inputNode().overruns()), xruns ? xruns->xruns() : 0);
  // Whole tap buffers only, the first of them filled before the start's
  // answer. Cycles the server ran late never reached the engine: a take
  // that saw them is reported, not judged.
  if (!xruns || xruns->xruns() == 0) {
    EXPECT_NEAR(durationSec, heldSec, kTapFrames / rate);
  }
  // JACK's figure is the ports' and holds still; PulseAudio's may move by
  // about a fragment of the stream between two readings.
  const double marginMs = row.server == Server::Jack ? 0 : audio::PulseBackend::kMinTargetLatencySec * 1000;
  EXPECT_GE(latencyMs, runningMinMs - marginMs);
  EXPECT_LE(latencyMs, runningMaxMs + marginMs);
  EXPECT_DOUBLE_EQ(number(d, "takeOffsetSec"), -latencyMs / 1000);  // the transport stands at 0
}

INSTANTIATE_TEST_SUITE_P(Rows, ServerTake,
                         ::testing::Values(TakeRow{"JackDuringTheMetronome", Server::Jack, true},
                                           TakeRow{"JackFromIdle", Server::Jack, false},
                                           TakeRow{"PulseDuringTheMetronome", Server::Pulse, true},
                                           TakeRow{"PulseFromIdle", Server::Pulse, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
