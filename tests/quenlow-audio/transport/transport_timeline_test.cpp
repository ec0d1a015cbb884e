// The timeline's arithmetic as tables: limits on numbers from JavaScript,
// where a track starts after a re-anchor, the loop range and the tick.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "modules/quenlow-audio/transport/transport_timeline.h"

namespace {

using namespace transport;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(TransportTimeline, LimitsGiveFiniteNumbersInRange) {
  EXPECT_EQ(limitRate(5), 2.5);
  EXPECT_EQ(limitRate(0), 0.1);
  EXPECT_EQ(limitRate(kNaN), 2.5);
  EXPECT_EQ(limitSemitones(20), 12);
  EXPECT_EQ(limitSemitones(kNaN), 0);
  EXPECT_EQ(limitCents(-80), -50);
  EXPECT_EQ(limitCents(-kInf), 0);
  EXPECT_EQ(limitVolume(1.5), 1.0f);
  EXPECT_EQ(limitVolume(-0.2), 0.0f);
  EXPECT_EQ(limitVolume(kNaN), 1.0f);
  EXPECT_EQ(limitVolume(0.25), 0.25f);
  EXPECT_EQ(limitOffset(-1), 0);
  EXPECT_EQ(limitOffset(kNaN), 0);
  EXPECT_EQ(limitOffset(kInf), 0);
  EXPECT_EQ(limitSeek(-1, 10), 0);
  EXPECT_EQ(limitSeek(12, 10), 10);
  EXPECT_EQ(limitSeek(3, 0), 0);  // no track loaded
  EXPECT_EQ(limitSeek(kNaN, 10), 0);
  EXPECT_EQ(limitSeek(kInf, 10), 0);
}

TEST(TransportTimeline, PositionHoldsThroughTheLeadThenRunsAtTheRate) {
  const platform::HostTime start = 5'000'000'000;
  struct Row {
    platform::HostTime now;
    double rate;
    bool playing;
    double position;
  } rows[] = {
      {start - 100'000'000, 1.0, true, 2.0},   // before the anchor's start
      {start, 1.0, true, 2.0},
      {start + 1'000'000'000, 0.75, true, 2.75},
      {start + 2'000'000'000, 1.5, true, 5.0},
      {start + 2'000'000'000, 1.5, false, 2.0},  // stopped: the anchor itself
  };
  for (const auto& r : rows) EXPECT_DOUBLE_EQ(positionAt(2.0, start, r.rate, r.playing, r.now), r.position);
}

TEST(TransportTimeline, TrackStartsFromTheAnchor) {
  struct Row {
    double seek, offset, rate;
    int64_t length;
    double fileRate;
    std::optional<TrackStart> start;
  } rows[] = {
      {0.5, 2.0, 1.5, 48000, 48000, TrackStart{0, 48000, 1.0}},  // offset after the anchor starts late
      {1.0, 0.5, 1.0, 48000, 48000, TrackStart{24000, 24000, 0}},
      {1.0, 0.0, 1.0, 44100, 44100, std::nullopt},               // exactly at the end
      {3.0, 0.0, 1.0, 44100, 44100, std::nullopt},               // past the end
      {0.5, 0.0, 2.0, 96000, 48000, TrackStart{24000, 72000, 0}},  // the file's own rate
      {0.0, 1.0, 0.1, 1000, 1000, TrackStart{0, 1000, 10.0}},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(trackStart(r.seek, r.offset, r.rate, r.length, r.fileRate), r.start) << r.seek << " " << r.offset;
  }
}

TEST(TransportTimeline, LoopRangeAndTick) {
  EXPECT_EQ(makeLoop(5, 2, true), (LoopRange{2, 5, true}));
  EXPECT_EQ(makeLoop(-3, -1, true), (LoopRange{0, -1, false}));
  EXPECT_EQ(makeLoop(0, 0.05, true).enabled, false);
  EXPECT_EQ(makeLoop(1, 1.06, true).enabled, true);
  EXPECT_EQ(makeLoop(kNaN, 4, true), (LoopRange{0, 4, true}));

  const LoopRange loop{1, 3, true};
  struct Row {
    double position, duration;
    LoopRange loop;
    TickAction action;
  } rows[] = {
      {2.9, 10, loop, TickAction::Report},
      {3.0, 10, loop, TickAction::Wrap},
      {2.5, 2.5, {1, 5, true}, TickAction::Wrap},  // a loop past the timeline wraps at its end
      {4.0, 4.0, {4, 6, true}, TickAction::End},   // a loop starting past the end never plays silence
      {10, 10, {1, 3, false}, TickAction::End},
      {9.9, 10, {1, 3, false}, TickAction::Report},
  };
  for (const auto& r : rows) EXPECT_EQ(tickAction(r.position, r.duration, r.loop), r.action) << r.position;
}

}  // namespace
