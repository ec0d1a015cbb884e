// Runs against the private JACK dummy server of scripts/test-services.sh
// (48 kHz, 256-frame periods).

#include <gtest/gtest.h>
#include <jack/jack.h>

#include <cmath>
#include <cstdio>

#include "audio/devices/jack_backend.h"
#include "tests/audio/devices/jack_test_server.h"
#include "tests/audio/devices/test_backend_support.h"

namespace audio::test {
namespace {

using platform::HostClock;

constexpr double kRate = 48000;

JackOptions unconnectedOn(std::string server = {}) {
  JackOptions options;
  options.serverName = std::move(server);
  options.connectPhysicalPorts = false;
  return options;
}

class JackBackendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!useTestJackServer()) GTEST_SKIP() << "ARBELUNE_TEST_JACK_SERVER is not set";
  }
};

// Wires one of our outputs to one of our inputs, as a patchbay would.
bool connectSelfLoop(const std::string& from, const std::string& to) {
  jack_client_t* patch = jack_client_open("arbelune-test-patch", JackNoStartServer, nullptr);
  if (!patch) return false;
  const bool ok = jack_connect(patch, from.c_str(), to.c_str()) == 0;
  jack_client_close(patch);
  return ok;
}

int64_t sampleAt(const CycleStamp& anchor, HostTime at) {
  return anchor.sample + std::llround(static_cast<double>(static_cast<int64_t>(at - anchor.host)) * kRate / 1e9);
}

HostTime framesAhead(int64_t frames) { return static_cast<HostTime>(std::llround(frames * 1e9 / kRate)); }

// Plays one click at `at` and waits until the self-loop brings it back.
std::pair<ClickEvent, ClickEvent> loopClick(ClickRecorder& recorder, HostTime at) {
  recorder.scheduleClick(at);
  EXPECT_TRUE(waitUntil([&] { return recorder.captured().has_value() || recorder.late(); }));
  EXPECT_FALSE(recorder.late()) << "the click was scheduled in the past";
  return {recorder.played().value_or(ClickEvent{}), recorder.captured().value_or(ClickEvent{})};
}

TEST_F(JackBackendTest, ProbeReportsTheServersFormatAndPortLatencies) {
  JackBackend backend;
  const DeviceInfo info = backend.probe();
  ASSERT_TRUE(info.available);
  EXPECT_EQ(info.backend, "jack");
  EXPECT_EQ(info.sampleRate, kRate);
  EXPECT_EQ(info.bufferFrames, 256u);
  EXPECT_GE(info.outputChannels, 1u);
  EXPECT_GE(info.inputChannels, 1u);
  EXPECT_GT(info.outputLatencySec, 0);
  EXPECT_GT(info.inputLatencySec, 0);
}

// The click is placed on the device thread from a later cycle's anchor than
// the one the test computed its sample from, so a wrong clock conversion (or
// cycle host times that wobble by half a sample) moves it.
TEST_F(JackBackendTest, SelfLoopReturnsClicksOnTheirScheduledSample) {
  JackBackend backend(unconnectedOn());
  ClickRecorder recorder(kRate);
  std::string error;
  ASSERT_TRUE(backend.start({.sampleRate = 0, .outputChannels = 1, .inputChannels = 1}, recorder, &error)) << error;
  ASSERT_TRUE(connectSelfLoop(backend.outputPortNames().at(0), backend.inputPortNames().at(0)));
  ASSERT_TRUE(waitUntil([&] { return recorder.cycleCount() >= 8; }));

  // Cycle host times are in the host clock: the latest cycle began a moment
  // ago. The dummy driver may run a period ahead of the wall clock, so up to
  // two periods early is allowed.
  const CycleStamp first = recorder.latestCycle();
  const auto sinceCycle = static_cast<int64_t>(HostClock::now() - first.host);
  EXPECT_GE(sinceCycle, -2 * static_cast<int64_t>(framesAhead(256)));
  EXPECT_LT(sinceCycle, 50'000'000);

  const HostTime at1 = first.host + framesAhead(1440);
  const auto [played1, captured1] = loopClick(recorder, at1);
  EXPECT_EQ(played1.sample, sampleAt(first, at1));
  const int64_t loopDelay = captured1.sample - played1.sample;
  EXPECT_GT(loopDelay, 0);

  // Off every cycle boundary, and on a whole sample so that clock noise far
  // below half a sample cannot round it either way.
  const CycleStamp second = recorder.latestCycle();
  const HostTime at2 = second.host + framesAhead(1637);
  const auto [played2, captured2] = loopClick(recorder, at2);
  const int64_t expected = second.sample + 1637;
  EXPECT_EQ(played2.sample, expected);
  EXPECT_EQ(captured2.sample - expected, loopDelay);
  const double hostErrorUs = (static_cast<double>(static_cast<int64_t>(captured2.host - at2)) - loopDelay * 1e9 / kRate) / 1e3;
  EXPECT_LT(std::fabs(hostErrorUs), 20.0);
  std::printf("JACK self-loop: delay %lld frames, captured host time off by %.2f us\n",
              static_cast<long long>(loopDelay), hostErrorUs);

  backend.stop();
  const size_t cycles = recorder.cycleCount();
  double worstUs = 0;
  // The first two cycles carry JACK's own reports, until two agree and the line is anchored.
  for (size_t i = 3; i < cycles; ++i) {
    const CycleStamp a = recorder.cycle(i - 1), b = recorder.cycle(i);
    const double stepUs = static_cast<double>(static_cast<int64_t>(b.host - a.host)) / 1e3 - a.frames * 1e6 / kRate;
    worstUs = std::max(worstUs, std::fabs(stepUs));
  }
  std::printf("JACK cycle host times: %zu cycles, worst step error %.2f us\n", cycles, worstUs);
  EXPECT_LT(worstUs, 10.4) << "cycle host times wobble by more than half a sample";
}

TEST_F(JackBackendTest, ServerLossIsReportedOnce) {
  JackTestServer jackd("zvloss");
  ASSERT_TRUE(jackd.start());
  JackBackend backend(unconnectedOn(jackd.name()));
  ASSERT_TRUE(backend.probe().available);
  expectOneLossWhenTheServerDies(backend, {.outputChannels = 2, .inputChannels = 0}, kRate, [&] { jackd.kill(); });
}

TEST_F(JackBackendTest, DefaultBackendPrefersARunningJackServer) {
  unsetenv("ARBELUNE_AUDIO_BACKEND");
  EXPECT_EQ(makeDefaultBackend()->name(), "jack");
}

}  // namespace
}  // namespace audio::test
