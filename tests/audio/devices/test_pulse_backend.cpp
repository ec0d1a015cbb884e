// Runs against the private PulseAudio server of scripts/test-services.sh: a
// 48 kHz null sink "zvnull" whose monitor source loops playback back.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <unistd.h>

#include "audio/devices/pulse_backend.h"
#include "audio/devices/stream_clock_model.h"
#include "tests/audio/devices/test_backend_support.h"

namespace audio::test {
namespace {

using platform::HostClock;

constexpr double kRate = 48000;

PulseOptions options(std::string server, std::string source) {
  PulseOptions o;
  o.serverName = std::move(server);
  o.sourceName = std::move(source);
  return o;
}

class PulseBackendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!useTestPulseServer()) GTEST_SKIP() << "ARBELUNE_TEST_PULSE_SERVER is not set";
  }
};

TEST_F(PulseBackendTest, ProbeReportsTheDefaultSinkAndSource) {
  PulseBackend backend;
  const DeviceInfo info = backend.probe();
  ASSERT_TRUE(info.available);
  EXPECT_EQ(info.backend, "pulse");
  EXPECT_EQ(info.sampleRate, kRate);
  EXPECT_EQ(info.outputChannels, 2u);
  EXPECT_EQ(info.inputChannels, 2u);  // the null sink's monitor is the only source
  EXPECT_GT(info.outputLatencySec, 0);
}

// The monitor hears what the sink plays at the moment it plays it, so the
// captured click's host time must match the host time it was played at.
TEST_F(PulseBackendTest, ClickThroughTheMonitorIsCapturedAtItsPlayedHostTime) {
  PulseBackend backend(options({}, "zvnull.monitor"));
  ClickRecorder recorder(kRate);
  std::string error;
  ASSERT_TRUE(backend.start({.sampleRate = kRate, .outputChannels = 2, .inputChannels = 2}, recorder, &error)) << error;
  ASSERT_TRUE(waitUntil([&] { return recorder.cycleCount() >= 20; }));

  const CycleStamp anchor = recorder.latestCycle();
  recorder.scheduleClick(anchor.host + HostClock::ticksForSeconds(0.3));
  ASSERT_TRUE(waitUntil([&] { return recorder.captured().has_value() || recorder.late(); }));
  ASSERT_FALSE(recorder.late());
  const ClickEvent played = *recorder.played(), captured = *recorder.captured();
  EXPECT_NEAR(captured.amplitude, ClickRecorder::kClickAmplitude, 0.01);
  const double offsetMs = static_cast<double>(static_cast<int64_t>(captured.host - played.host)) / 1e6;
  std::printf("Pulse null-sink loop: captured host time − played host time = %.3f ms\n", offsetMs);
  // Measured well under a millisecond on a quiet machine and up to 11 ms on
  // one loaded 20 deep; the bound still catches a stale timing report, which
  // put capture 60–500 ms early.
  EXPECT_LT(std::fabs(offsetMs), 20.0);

  backend.stop();
  // Consecutive blocks lie frames/rate apart; only an underrun may move the line.
  const size_t blocks = recorder.cycleCount();
  size_t uneven = 0;
  double worstUs = 0;
  for (size_t i = 1; i < blocks; ++i) {
    const CycleStamp a = recorder.cycle(i - 1), b = recorder.cycle(i);
    ASSERT_GT(b.host, a.host);
    const double blockUs = a.frames * 1e6 / kRate;
    const double stepUs = static_cast<double>(static_cast<int64_t>(b.host - a.host)) / 1e3 - blockUs;
    // The line may slew by its bound per block to follow drift; larger blocks slew more.
    if (std::fabs(stepUs) > std::max(3.0, blockUs * StreamClockModel::kMaxSlewPpm * 1e-6 + 1)) ++uneven;
    worstUs = std::max(worstUs, std::fabs(stepUs));
  }
  std::printf("Pulse playback blocks: %zu, worst step error %.2f us, %u re-anchors\n", blocks, worstUs,
              backend.playbackResyncCount());
  EXPECT_LE(uneven, backend.playbackResyncCount());
}

TEST_F(PulseBackendTest, ServerLossIsReportedOnce) {
  TempDir dir;
  const std::string socket = dir.path() + "/native";
  ChildProcess server({"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
                       "-L", "module-native-protocol-unix socket=" + socket + " auth-anonymous=1",
                       "-L", "module-null-sink sink_name=zvloss rate=48000"},
                      {"HOME=" + dir.path(), "XDG_RUNTIME_DIR=" + dir.path()});
  ASSERT_TRUE(server.running());
  PulseBackend backend(options("unix:" + socket, {}));
  ASSERT_TRUE(waitUntil([&] { return backend.probe().available; }, std::chrono::seconds(10)));
  expectOneLossWhenTheServerDies(backend, {.sampleRate = kRate, .outputChannels = 2}, kRate, [&] { server.kill(); });
}

TEST_F(PulseBackendTest, DefaultBackendFallsBackToPulseWithoutJack) {
  unsetenv("ARBELUNE_AUDIO_BACKEND");
  setenv("JACK_DEFAULT_SERVER", ("arbelune-absent-" + std::to_string(getpid())).c_str(), 1);
  EXPECT_EQ(makeDefaultBackend()->name(), "pulse");
}

}  // namespace
}  // namespace audio::test
