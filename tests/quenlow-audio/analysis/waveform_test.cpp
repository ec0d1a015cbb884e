// The overview envelope: which frames each bucket covers, across read blocks
// and at the file's end, its normalisation, and its failure answers.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "modules/quenlow-audio/analysis/waveform.h"
#include "tests/quenlow-audio/analysis/waveform_test_files.h"

namespace zvtest {
namespace {

std::vector<double> numbers(const nm::Value& v) {
  std::vector<double> out;
  if (!v.isArray()) return out;
  for (const nm::Value& e : *v.getIf<nm::Array>()) out.push_back(*e.getIf<double>());
  return out;
}

// Bucket b covers frames b·e … (b+1)·e − 1, the last one up to the end.
std::vector<double> expectedEnvelope(const std::vector<float>& x, int64_t n) {
  const int64_t length = static_cast<int64_t>(x.size());
  const int64_t each = std::max<int64_t>(length / n, 1);
  std::vector<double> out(static_cast<size_t>(n), 0.0);
  float top = 0.0001f;
  for (int64_t t = 0; t < length; ++t) {
    const auto b = static_cast<size_t>(std::min(t / each, n - 1));
    out[b] = std::max(out[b], static_cast<double>(std::abs(x[static_cast<size_t>(t)])));
    top = std::max(top, std::abs(x[static_cast<size_t>(t)]));
  }
  for (double& v : out) v /= top;
  return out;
}

std::vector<float> noise(size_t frames, uint32_t seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> u(-0.8f, 0.8f);
  std::vector<float> x(frames);
  for (float& v : x) v = u(random);
  return x;
}

TEST(WaveformEnvelope, BucketsCoverTheirFramesAcrossReadBlocks) {
  // Three 131072-frame blocks and a bit; bucket edges fall inside blocks and on them.
  const std::vector<float> x = noise(400001, 7);
  const std::string path = writeMonoWav("noise.wav", 48000, x);
  ModuleRig rig(0);
  for (const int64_t n : {1, 3, 7, 2000}) {
    const auto got = numbers(callWorker(rig, "getWaveform", {path, n}));
    EXPECT_EQ(got, expectedEnvelope(x, n)) << n;
  }
}

TEST(WaveformEnvelope, ShortFilesAndTheLastBucket) {
  ModuleRig rig(0);
  // Fewer frames than buckets: one frame a bucket, the rest stay 0.
  std::vector<float> ramp(1000);
  for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<float>(i + 1) / 2000;
  auto got = numbers(callWorker(rig, "getWaveform", {writeMonoWav("ramp.wav", 48000, ramp), 2000}));
  ASSERT_EQ(got.size(), 2000u);
  EXPECT_DOUBLE_EQ(got[0], static_cast<double>(ramp[0]) / ramp[999]);
  EXPECT_DOUBLE_EQ(got[999], 1.0);
  EXPECT_TRUE(std::all_of(got.begin() + 1000, got.end(), [](double v) { return v == 0; }));

  // 10001 frames in 100 buckets of 100: the last bucket also takes frame 10000.
  std::vector<float> spike(10001, 0.1f);
  spike[10000] = -0.9f;
  got = numbers(callWorker(rig, "getWaveform", {writeMonoWav("spike.wav", 48000, spike), 100}));
  ASSERT_EQ(got.size(), 100u);
  EXPECT_DOUBLE_EQ(got[99], 1.0);
  EXPECT_DOUBLE_EQ(got[98], static_cast<double>(0.1f) / 0.9f);
}

TEST(WaveformEnvelope, LimitsTheBucketCountAndKeepsSilenceAtZero) {
  ModuleRig rig(0);
  const std::string silent = writeMonoWav("silent.wav", 48000, std::vector<float>(5000, 0.0f));
  const struct {
    int64_t asked;
    size_t used;
  } rows[] = {{0, 1}, {-3, 1}, {5000, 2000}, {2000, 2000}};
  for (const auto& r : rows) {
    const auto got = numbers(callWorker(rig, "getWaveform", {silent, r.asked}));
    EXPECT_EQ(got.size(), r.used) << r.asked;
    EXPECT_TRUE(std::all_of(got.begin(), got.end(), [](double v) { return v == 0; })) << r.asked;
  }
}

TEST(WaveformEnvelope, AFailedReadNormalisesWhatWasSeen) {
  std::vector<float> x(200000, 0.2f);
  x[1000] = 0.4f;
  x[150000] = 0.8f;  // in the second block, which is never read
  FaultyReader reader(audio::AudioFileReader::open(writeMonoWav("fails.wav", 48000, x)), 1);
  const auto got = waveformEnvelope(reader, 4);
  ASSERT_EQ(got.size(), 4u);
  EXPECT_DOUBLE_EQ(got[0], 1.0);
  EXPECT_DOUBLE_EQ(got[1], static_cast<double>(0.2f) / 0.4f);
  EXPECT_DOUBLE_EQ(got[2], static_cast<double>(0.2f) / 0.4f);  // its first 31072 frames came in the first block
  EXPECT_EQ(got[3], 0.0);
}

TEST(WaveformEnvelope, AnswersAnEmptyListForAFileItCannotUse) {
  ModuleRig rig(0);
  const nm::Value missing = callWorker(rig, "getWaveform", {analysisPath("missing.wav"), 10});
  ASSERT_TRUE(missing.isArray());
  EXPECT_TRUE(missing.getIf<nm::Array>()->empty());
  EXPECT_TRUE(numbers(callWorker(rig, "getWaveform", {writeMonoWav("none.wav", 48000, {}), 10})).empty());
}

}  // namespace
}  // namespace zvtest
