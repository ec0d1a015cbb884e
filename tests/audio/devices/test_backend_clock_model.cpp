#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "audio/devices/stream_clock_model.h"

namespace audio {
namespace {

constexpr double kRate = 48000;
constexpr int64_t kBlock = 120;  // 2.5 ms, what a 10 ms Pulse stream asks for

int64_t blockNs(int64_t frames) { return std::llround(frames * 1e9 / kRate); }

// Feeds blocks whose true host time is truth(frame) plus noise; returns the
// stamped host times of the anchored blocks.
struct Feed {
  StreamClockModel model{kRate};
  int64_t frame = 0;
  std::vector<int64_t> stamps;

  void blocks(int count, const std::function<int64_t(int64_t)>& measured) {
    for (int i = 0; i < count; ++i, frame += kBlock)
      if (auto h = model.update(frame, static_cast<platform::HostTime>(measured(frame)))) stamps.push_back(int64_t(*h));
  }
  double worstStepErrorNs(size_t from = 1) const {
    double worst = 0;
    for (size_t i = std::max<size_t>(from, 1); i < stamps.size(); ++i)
      worst = std::max(worst, std::fabs(double(stamps[i] - stamps[i - 1] - blockNs(kBlock))));
    return worst;
  }
};

constexpr int64_t kStart = 5'000'000'000;

TEST(StreamClockModelTest, IgnoresReportsUntilTwoAgreeThenStaysOnTheLine) {
  Feed feed;
  // A stream that has not started yet reports a time 350 ms too early.
  feed.blocks(1, [](int64_t) { return kStart - 350'000'000; });
  EXPECT_FALSE(feed.model.anchored());
  feed.blocks(200, [](int64_t f) { return kStart + blockNs(f); });
  ASSERT_EQ(feed.stamps.size(), 199u);  // the first agreeing report only forms the candidate
  EXPECT_EQ(feed.stamps.front(), kStart + blockNs(2 * kBlock));
  EXPECT_EQ(feed.worstStepErrorNs(), 0);
}

TEST(StreamClockModelTest, SmoothsJitterAndFollowsDriftWithSmallSteps) {
  Feed feed;
  std::mt19937 random(7);
  std::uniform_int_distribution<int64_t> jitter(-10'000, 10'000);  // ten times Pulse's, on this machine
  // The device clock runs 100 ppm fast against the host clock.
  const auto truth = [](int64_t f) { return kStart + std::llround(blockNs(f) * (1 - 100e-6)); };
  feed.blocks(8000, [&](int64_t f) { return truth(f) + jitter(random); });
  EXPECT_LE(feed.worstStepErrorNs(), blockNs(kBlock) * StreamClockModel::kMaxSlewPpm * 1e-6 + 1);
  // Once it has caught up, the line stays within the jitter of the truth.
  const int64_t firstStamped = feed.frame - kBlock * static_cast<int64_t>(feed.stamps.size());
  for (size_t i = feed.stamps.size() / 2; i < feed.stamps.size(); ++i)
    ASSERT_LT(std::llabs(feed.stamps[i] - truth(firstStamped + kBlock * static_cast<int64_t>(i))), 10'000) << i;
  EXPECT_EQ(feed.model.resyncCount(), 0u);
}

// An underrun delays everything after it; a report far earlier than the line
// means the line was wrong. Either way the line moves onto the reports, and
// no block is stamped at or before the one before it.
TEST(StreamClockModelTest, JumpsReanchorButNeverRunBackwards) {
  for (const int64_t jumpNs : {30'000'000, -30'000'000}) {
    SCOPED_TRACE(jumpNs);
    Feed feed;
    feed.blocks(50, [](int64_t f) { return kStart + blockNs(f); });
    feed.blocks(50, [&](int64_t f) { return kStart + blockNs(f) + jumpNs; });
    ASSERT_EQ(feed.stamps.size(), 99u);
    for (size_t i = 1; i < feed.stamps.size(); ++i) EXPECT_GT(feed.stamps[i], feed.stamps[i - 1]);
    EXPECT_EQ(feed.worstStepErrorNs(feed.stamps.size() - 20), 0);
    EXPECT_NEAR(feed.stamps.back(), kStart + blockNs(feed.frame - kBlock) + jumpNs, 1'000);
    if (jumpNs > 0) {
      EXPECT_EQ(feed.model.resyncCount(), 1u);
    }
  }
}

// A driver that wakes a period early now and then must not move the line:
// every item scheduled by host time would move with it.
TEST(StreamClockModelTest, IgnoresSingleOutliers) {
  Feed feed;
  feed.blocks(40, [](int64_t f) { return kStart + blockNs(f); });
  const auto outlier = [](int64_t f) { return kStart + blockNs(f) + (f / kBlock % 10 == 0 ? -5'333'333 : 0); };
  feed.blocks(200, outlier);
  EXPECT_EQ(feed.model.resyncCount(), 0u);
  EXPECT_EQ(feed.worstStepErrorNs(), 0);
}

TEST(StreamClockModelTest, AnchorsAnywayWhenReportsNeverAgree) {
  Feed feed;
  feed.blocks(StreamClockModel::kMaxSettleAttempts + 4,
              [](int64_t f) { return kStart + blockNs(f) + (f / kBlock % 2) * 1'000'000; });
  EXPECT_TRUE(feed.model.anchored());
  EXPECT_FALSE(feed.stamps.empty());
}

}  // namespace
}  // namespace audio
