// Tempo detection on click tracks of known tempo (20 ms decaying 1 kHz
// bursts), the excerpt it takes from long files, the inputs it refuses, and
// the lag choice and refinement on their own.

#include <gtest/gtest.h>

#include <cmath>

#include "modules/quenlow-audio/analysis/tempo.h"
#include "modules/quenlow-audio/analysis/tempo_lag.h"
#include "tests/quenlow-audio/analysis/waveform_test_files.h"

namespace zvtest {
namespace {

// Clicks at `bpm` from `from` to `to` seconds, written into x.
void addClicks(std::vector<float>& x, double rate, double bpm, double from, double to) {
  const double period = 60.0 / bpm;
  const auto burst = static_cast<size_t>(0.02 * rate);
  for (double t = from; t < to; t += period) {
    const auto start = static_cast<size_t>(std::llround(t * rate));
    for (size_t i = 0; i < burst && start + i < x.size(); ++i) {
      const double s = static_cast<double>(i) / rate;
      x[start + i] = static_cast<float>(0.6 * std::sin(2 * M_PI * 1000 * s) * std::exp(-s / 0.004));
    }
  }
}

std::string clickFile(const std::string& name, double rate, double seconds, double bpm) {
  std::vector<float> x(static_cast<size_t>(seconds * rate), 0.0f);
  addClicks(x, rate, bpm, 0, seconds);
  return writeMonoWav(name, rate, x, SF_FORMAT_PCM_16);
}

double bpmOf(const nm::Value& answer) { return number(*answer.getIf<nm::Object>(), "bpm"); }

TEST(TempoDetection, FindsTheTempoOfClickTracks) {
  const struct {
    double bpm, rate, tolerance;
  } rows[] = {{120, 44100, 0.5}, {75, 44100, 0.5}, {200, 44100, 1}, {120, 48000, 0.5}};
  ModuleRig rig(0);
  for (const auto& r : rows) {
    const std::string name = "clicks-" + std::to_string(static_cast<int>(r.bpm)) + "-" +
                             std::to_string(static_cast<int>(r.rate)) + ".wav";
    const nm::Value answer = callWorker(rig, "detectTempo", {clickFile(name, r.rate, 30, r.bpm)});
    ASSERT_TRUE(answer.isObject()) << name;
    const auto& o = *answer.getIf<nm::Object>();
    ASSERT_EQ(o.size(), 2u);
    EXPECT_NEAR(number(o, "bpm"), r.bpm, r.tolerance) << name;
    EXPECT_GT(number(o, "confidence"), 0.8) << name;
    EXPECT_LE(number(o, "confidence"), 1) << name;
  }
}

TEST(TempoDetection, AnalysesTheMiddleMinuteOfLongFilesAndShortFilesWhole) {
  constexpr double kRate = 44100;
  // Three minutes: 140 bpm around a middle minute at 100.
  std::vector<float> x(static_cast<size_t>(180 * kRate), 0.0f);
  addClicks(x, kRate, 140, 0, 60);
  addClicks(x, kRate, 100, 60, 120);
  addClicks(x, kRate, 140, 120, 180);
  ModuleRig rig(0);
  EXPECT_NEAR(bpmOf(callWorker(rig, "detectTempo", {writeMonoWav("long.wav", kRate, x, SF_FORMAT_PCM_16)})), 100, 0.5);
  EXPECT_NEAR(bpmOf(callWorker(rig, "detectTempo", {clickFile("forty.wav", kRate, 40, 100)})), 100, 0.5);
}

TEST(TempoDetection, AnswersNullWhenThereIsTooLittleToJudge) {
  constexpr double kRate = 44100;
  // 177664 frames give 344 envelope values, one short of 4 s at this rate; 178176 give 345.
  const auto clicks = [&](size_t frames) {
    std::vector<float> x(frames, 0.0f);
    addClicks(x, kRate, 120, 0, static_cast<double>(frames) / kRate);
    return x;
  };
  ModuleRig rig(0);
  const std::string nulls[] = {writeMonoWav("8192.wav", kRate, clicks(8192)),
                               writeMonoWav("177664.wav", kRate, clicks(177664)),
                               writeMonoWav("zero.wav", kRate, std::vector<float>(10 * 44100, 0.0f)),
                               writeMonoWav("empty.wav", kRate, {}), analysisPath("missing.wav")};
  for (const auto& path : nulls) EXPECT_TRUE(callWorker(rig, "detectTempo", {path}).isNull()) << path;
  EXPECT_TRUE(callWorker(rig, "detectTempo", {writeMonoWav("178176.wav", kRate, clicks(178176))}).isObject());
}

// At 44.1 kHz: 86.13 envelope frames a second, lags 21…103.
constexpr double kFps = 44100.0 / 512;
constexpr LagRange kRange{21, 103};

std::vector<float> acfWith(std::initializer_list<std::pair<size_t, float>> values, size_t end = kRange.end) {
  std::vector<float> acf(end + 1, 0.0f);
  for (const auto& [lag, v] : values) acf[lag] = v;
  return acf;
}

TEST(TempoDetection, ChoosesTheLagWithAnOctaveCheck) {
  const struct {
    const char* name;
    std::vector<float> acf;
    LagRange range;
    size_t lag;
  } rows[] = {
      // Lag 60 is 86 bpm: halved when lag 30 scores 0.7 of it (0.5 from acf[60] plus its own).
      {"halved", acfWith({{60, 1}, {30, 0.21f}}), kRange, 30},
      {"kept slow", acfWith({{60, 1}, {30, 0.19f}}), kRange, 60},
      // Lag 22 is 235 bpm: doubled when lag 44 scores 0.7 of it.
      {"doubled", acfWith({{22, 1}, {44, 1.1f}}), kRange, 44},
      {"kept fast", acfWith({{22, 1}, {44, 1.0f}}), kRange, 22},
      {"double out of range", acfWith({{22, 1}}, 43), {21, 43}, 22},
      {"tie keeps the shorter", acfWith({{50, 1}, {51, 1}}), kRange, 50},
  };
  for (const auto& r : rows) EXPECT_EQ(chooseLag(r.acf, r.range, kFps), r.lag) << r.name;
}

TEST(TempoDetection, RefinesBetweenLagsExceptAtTheEnds) {
  const auto acf = acfWith({{40, 0.8f}, {41, 1.0f}, {42, 0.9f}, {21, 1.0f}, {22, 0.5f}, {103, 1.0f}, {102, 0.5f}});
  EXPECT_NEAR(refineLag(acf, 41, kRange), 41 + 0.5 * (0.8 - 0.9) / (0.8 - 2 + 0.9), 1e-6);
  EXPECT_EQ(refineLag(acf, 21, kRange), 21);
  EXPECT_EQ(refineLag(acf, 103, kRange), 103);
}

}  // namespace
}  // namespace zvtest
