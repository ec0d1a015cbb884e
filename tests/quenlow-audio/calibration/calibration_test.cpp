// Latency calibration: the onset search on its own, and whole runs on the
// manually stepped device whose input hears its output a known number of
// frames later.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <optional>
#include <vector>

#include "modules/quenlow-audio/calibration/latency_measure.h"
#include "tests/audio/devices/test_backend_support.h"
#include "tests/quenlow-audio/calibration/click_onset.h"
#include "tests/quenlow-audio/module_rig.h"

namespace zvtest {
namespace {

constexpr double kRate = 48000;

// A promise's answer, once it has one.
struct Answer {
  std::optional<nm::Value> value;
  double number() const { return value && value->isNumber() ? *value->getIf<double>() : -1e300; }
};

// A device whose input hears its output `delayFrames` later (0: silence).
RigInput loopback(uint32_t delayFrames, uint32_t channels = 1) {
  RigInput input;
  input.channels = channels;
  input.loopbackDelayFrames = delayFrames;
  return input;
}

std::shared_ptr<Answer> calibrate(ModuleRig& rig) {
  auto answer = std::make_shared<Answer>();
  InlineExecutor now;
  nm::invokeAsync(*rig.definition->findFunction("calibrateLatency"), {},
                  nm::Promise([answer](nm::Settlement s) { answer->value = s.value; }), now);
  rig.runState();
  return answer;
}

// The input thread finishes a run on its own: keep the state queue turning,
// without moving virtual time, until the answer is in.
bool settle(ModuleRig& rig, const Answer& answer) {
  return audio::test::waitUntil([&] {
    rig.runState();
    return answer.value.has_value();
  });
}

struct MeasureRow {
  const char* name;
  std::vector<float> samples;
  int64_t startAfterClick;  // frames from the click to the capture's first sample
  double expectedMs;
};

TEST(CalibrationMeasure, FindsTheRiseOfTheLoudestSoundAfterTheClick) {
  // 48 samples a millisecond: index 480 is 10 ms after the first sample.
  const auto at = [](std::vector<std::pair<size_t, float>> points, size_t length = 4800) {
    std::vector<float> s(length, 0.0f);
    for (auto [i, v] : points) s[i] = v;
    return s;
  };
  const std::vector<MeasureRow> rows = {
      {"a lone spike 10 ms in", at({{480, 0.8f}}), 0, 10.0},
      {"a rise above a quarter of the peak counts from its first sample", at({{477, 0.3f}, {478, 0.4f}, {479, 0.5f}, {480, 0.9f}}), 0,
       477 / 48.0},
      {"a quiet sample breaks the run", at({{476, 0.5f}, {477, 0.1f}, {478, 0.5f}, {479, 0.5f}, {480, 0.9f}}), 0,
       478 / 48.0},
      {"the first of equal peaks", at({{480, 0.8f}, {960, -0.8f}}), 0, 10.0},
      {"a capture begun before the click", at({{14880, 0.8f}}, 20000), -14400, 10.0},
      {"one frame counts", at({{14881, 0.8f}}, 20000), -14400, 481 / 48.0},
      {"nothing louder than 0.05", at({{480, 0.049f}}), 0, -1},
      {"a knock before the click", at({{480, 0.8f}}), -960, -1},
      {"under a millisecond", at({{47, 0.8f}}), 0, -1},
      {"600 ms exactly", at({{28800, 0.8f}}, 30000), 0, 600.0},
      {"past 600 ms", at({{28805, 0.8f}}, 30000), 0, -1},
      {"nothing captured", {}, 0, -1},
  };
  for (const auto& row : rows) {
    EXPECT_NEAR(measureClickLatencyMs(row.samples, row.startAfterClick, kRate), row.expectedMs, 1e-9) << row.name;
  }
}

struct LoopRow {
  const char* name;
  uint32_t delayFrames;
  bool grooveHidesClick;
};

TEST(Calibration, ALoopbackAnswersItsDelayToTheClicksOnset) {
  const std::vector<LoopRow> rows = {
      {"480 frames", 480, false},
      {"100 ms", 4800, false},
      {"500 ms", 24000, false},
      // With the groove on, the click plays at the groove's click volume (silent by default).
      {"a silent click", 480, true},
  };
  for (const auto& row : rows) {
    ModuleRig rig(kRate, false, loopback(row.delayFrames));
    auto& m = *rig.module;
    if (row.grooveHidesClick) {
      rig.call("configureGroove", {nm::Object{{"enabled", true}}});
      rig.runState();
    }
    const auto answer = calibrate(rig);
    EXPECT_TRUE(state(m.calibration()).calibrating) << row.name;
    EXPECT_EQ(rig.session.category(), audio::SessionCategory::PlayAndRecord);
    rig.play(1000);
    ASSERT_TRUE(settle(rig, *answer)) << row.name;
    const double expected = row.grooveHidesClick ? -1 : (row.delayFrames + clickOnsetFrame(**m.metronome().sounds().accentClick())) / kRate * 1000;
    EXPECT_NEAR(answer->number(), expected, 1e-3) << row.name;
    // Nothing else needed the input or the engine.
    EXPECT_FALSE(state(m.calibration()).calibrating);
    EXPECT_FALSE(m.inputTap().installed());
    EXPECT_FALSE(m.core().engine().isRunning());
    EXPECT_EQ(rig.session.category(), audio::SessionCategory::Playback);
  }
}

TEST(Calibration, RefusesWhileBusyWithoutDisturbingWhatRuns) {
  struct BusyRow {
    const char* name;
    std::function<void(ModuleRig&)> makeBusy;
    std::function<bool(QuenlowAudioModule&)> stillBusy;
  };
  const std::vector<BusyRow> rows = {
      {"metronome", [](ModuleRig& r) { r.call("start"); }, [](QuenlowAudioModule& m) { return m.metronome().isRunning(); }},
      {"take", [](ModuleRig& r) { state(r.module->recorder()).recording = true; }, [](QuenlowAudioModule& m) { return m.recorder().isRecording(); }},
      {"another run", [](ModuleRig& r) { calibrate(r); }, [](QuenlowAudioModule& m) { return m.calibration().isCalibrating(); }},
  };
  for (const auto& row : rows) {
    ModuleRig rig(kRate, false, loopback(480));
    row.makeBusy(rig);
    rig.runState();
    const auto answer = calibrate(rig);
    ASSERT_TRUE(answer->value) << row.name;
    EXPECT_EQ(answer->number(), -1) << row.name;
    EXPECT_TRUE(row.stillBusy(*rig.module)) << row.name;
  }
}

TEST(Calibration, RunsBesideTheTunerAndLeavesItsInputInPlace) {
  ModuleRig rig(kRate, false, loopback(960));
  auto& m = *rig.module;
  rig.call("startTuner");
  rig.runState();
  const auto answer = calibrate(rig);
  rig.play(1000);
  ASSERT_TRUE(settle(rig, *answer));
  EXPECT_GT(answer->number(), 20);
  EXPECT_TRUE(state(m.tuner()).tunerRunning);
  EXPECT_TRUE(m.inputTap().installed());
  EXPECT_TRUE(m.core().engine().isRunning());
  EXPECT_EQ(rig.session.category(), audio::SessionCategory::PlayAndRecord);
}

TEST(Calibration, WithoutInputItEndsAtItsTimeOut) {
  ModuleRig rig(kRate, false, loopback(0, 0));
  const auto answer = calibrate(rig);
  rig.play(1550);
  EXPECT_FALSE(answer->value);
  rig.play(100);
  ASSERT_TRUE(answer->value);
  EXPECT_EQ(answer->number(), -1);
  EXPECT_FALSE(state(rig.module->calibration()).calibrating);
}

// A run that ends by capture leaves its time-out pending; a second run
// started before that time-out falls due is not ended by it.
TEST(Calibration, AnEarlierRunsTimeOutLeavesTheNextRunAlone) {
  ModuleRig rig(kRate, false, loopback(480));
  const auto first = calibrate(rig);
  rig.play(1000);
  ASSERT_TRUE(settle(rig, *first));
  ASSERT_GT(first->number(), 0);
  const auto second = calibrate(rig);
  rig.play(700);  // past the first run's time-out, short of the second's capture
  rig.runState();
  EXPECT_FALSE(second->value);
  rig.play(400);
  ASSERT_TRUE(settle(rig, *second));
  EXPECT_NEAR(second->number(), first->number(), 1e-3);
}

TEST(Calibration, ARefusedPermissionAnswersAtOnce) {
  struct Refused : RecordPermission {
    State current() override { return State::Denied; }
    void request(std::function<void(bool)> answer) override { answer(false); }
  };
  RigInput input = loopback(480);
  input.permission = std::make_shared<Refused>();
  ModuleRig rig(kRate, false, input);
  const auto answer = calibrate(rig);
  ASSERT_TRUE(answer->value);
  EXPECT_EQ(answer->number(), -1);
  EXPECT_FALSE(rig.module->core().engine().isRunning());
}

}  // namespace
}  // namespace zvtest
