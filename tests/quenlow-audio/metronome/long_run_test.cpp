// Ten minutes of ticks rendered through the device: every click starts on the
// frame the tick arithmetic gives, at a tempo whose interval is not a whole
// number of samples and at the fastest bounded tick rate.

#include <gtest/gtest.h>

#include <cmath>

#include "tests/quenlow-audio/module_rig.h"

namespace zvtest {
namespace {

struct LongRun {
  const char* name;
  double bpm;
  int64_t subdivision;
};

class TenMinutes : public ::testing::TestWithParam<LongRun> {};

TEST_P(TenMinutes, EveryClickOnItsExactFrame) {
  const auto run = GetParam();
  const double rate = 48000;
  ModuleRig rig(rate);
  rig.call("configure", {nm::Object{{"bpm", run.bpm}, {"subdivision", run.subdivision},
                                    {"soundPath", writeImpulseWav(rate)}}});
  rig.call("start");
  rig.runState();
  rig.play(10 * 60 * 1000, 512);

  // The arithmetic, independently: an exact running sum, rounded per tick.
  const double interval = rate * 60 / run.bpm * 4 / 4 / static_cast<double>(run.subdivision);
  const int64_t first = static_cast<int64_t>(std::trunc(0.12 * rate));
  double exact = static_cast<double>(first);
  int64_t worst = 0;
  double worstDrift = 0;
  size_t k = 0;
  for (; k < rig.impulses.size(); ++k) {
    const int64_t expected = std::llround(exact);
    worst = std::max(worst, std::abs(rig.impulses[k].frame - expected));
    worstDrift = std::max(worstDrift, std::abs(static_cast<double>(expected) - (first + k * interval)));
    exact += interval;
  }
  const auto expectedTicks = static_cast<size_t>((rig.rendered - first) / interval) + 1;
  EXPECT_EQ(rig.impulses.size(), expectedTicks);
  EXPECT_EQ(worst, 0) << run.name;
  EXPECT_LE(worstDrift, 0.5) << run.name;
  std::printf("%s: %zu clicks, worst error %lld samples, worst distance from first + k*I %.6f\n", run.name,
              rig.impulses.size(), static_cast<long long>(worst), worstDrift);
}

INSTANTIATE_TEST_SUITE_P(Tempos, TenMinutes,
                         ::testing::Values(LongRun{"137 bpm", 137, 1}, LongRun{"400 bpm, 4 ticks a beat", 400, 4}),
                         [](const auto& info) { return info.index == 0 ? std::string("bpm137") : std::string("bpm400sub4"); });

}  // namespace
}  // namespace zvtest
