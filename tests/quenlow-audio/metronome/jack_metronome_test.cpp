// The metronome on the private JACK dummy server, its output looped back
// into its input: every click comes back on the frame the tick arithmetic
// gives, shifted by one constant loop delay.

#include <gtest/gtest.h>
#include <jack/jack.h>

#include <cmath>
#include <mutex>
#include <thread>

#include "tests/audio/devices/test_backend_support.h"
#include "tests/quenlow-audio/jack_module.h"
#include "tests/quenlow-audio/module_rig.h"

namespace zvtest {
namespace {

TEST(JackMetronome, ClicksComeBackOnTheArithmeticGrid) {
  if (!audio::test::useTestJackServer()) GTEST_SKIP() << "ARBELUNE_TEST_JACK_SERVER is not set";
  const auto [jack, module] = makeJackModule();
  auto& m = *module;

  std::mutex mutex;
  std::vector<int64_t> captured;
  m.stateQueue().sync([&] {
    m.handleModuleCreate();
    m.core().engine().inputNode().installTap(0, 256, std::nullopt, [&](const audio::PCMBuffer& b, const audio::AudioTime& t) {
      std::lock_guard lock(mutex);
      for (uint32_t i = 0; i < b.frameLength(); ++i) {
        if (b.channel(0)[i] > 0.5f) captured.push_back(t.sampleTime + i);
      }
    });
    MetronomeConfigRecord r;
    r.bpm = 137;
    r.soundPath = writeImpulseWav(m.core().engineRate());
    m.metronome().configureLocked(r);
    m.metronome().startMetronomeLocked(std::nullopt, 0);
  });
  ASSERT_TRUE(m.metronome().isRunning());
  jack_client_t* patch = jack_client_open("arbelune-test-metronome-loop", JackNoStartServer, nullptr);
  ASSERT_NE(patch, nullptr);
  ASSERT_EQ(jack_connect(patch, jack->outputPortNames().at(0).c_str(), jack->inputPortNames().at(0).c_str()), 0);
  jack_client_close(patch);
  ASSERT_TRUE(audio::test::waitUntil(
      [&] {
        std::lock_guard lock(mutex);
        return captured.size() >= 8;
      },
      std::chrono::seconds(10)));
  m.stateQueue().sync([&] { m.metronome().stopMetronomeLocked(); });

  // Tick k sounds at llround(first + k·I) on the click player's timeline; the
  // captured frames differ from it by one constant.
  const double interval = m.core().engineRate() * 60 / 137;
  const auto first = static_cast<double>(static_cast<int64_t>(std::trunc(0.12 * m.core().engineRate())));
  std::lock_guard lock(mutex);
  const auto tickOf = [&](int64_t frame, int64_t shift) { return std::llround((frame - shift - first) / interval); };
  // The loop may have been connected after the first clicks: find the tick of the first captured one.
  int64_t worst = 0;
  int64_t shift = 0;
  for (int64_t k0 = 0; k0 < 4; ++k0) {
    shift = captured[0] - std::llround(first + k0 * interval);
    if (shift < 0) continue;
    worst = 0;
    for (const int64_t frame : captured) {
      const int64_t k = tickOf(frame, shift);
      double exact = first;
      for (int64_t j = 0; j < k; ++j) exact += interval;
      worst = std::max<int64_t>(worst, std::abs(frame - shift - std::llround(exact)));
    }
    if (worst == 0) break;
  }
  std::printf("JACK metronome: %zu clicks captured, constant offset %lld frames, worst error %lld samples\n",
              captured.size(), static_cast<long long>(shift), static_cast<long long>(worst));
  EXPECT_EQ(worst, 0);
}

}  // namespace
}  // namespace zvtest
