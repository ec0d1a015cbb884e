#include "modules/quenlow-audio/tuner/pitch_detector.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "tests/quenlow-audio/tone_synth.h"

namespace {

using zvtest::centsOff;
using zvtest::fadingHarmonicTone;
using zvtest::harmonicTone;
using zvtest::sine;
using zvtest::slurredTones;
using zvtest::synthTone;
using zvtest::ToneSpec;

// The tuner's settings for each detector.
struct Range {
  double minHz, maxHz;
};
constexpr Range kShort{55, 1500};
constexpr Range kLong{40, 1500};

std::optional<PitchDetector::Pitch> detect(PitchDetector& d, const ToneSpec& tone, double rate, Range r,
                                           double nearHz = 0) {
  const auto x = synthTone(tone, rate, d.size(), 1000);
  return d.detect(x.data(), rate, r.minHz, r.maxHz, 0.004f, 0.5f, nearHz);
}

struct AccuracyCase {
  const char* name;
  ToneSpec tone;
  double hz;
  double rate;
  size_t window;
  Range range;
  double toleranceCents;
  double minClarity;
};

TEST(PitchDetector, FindsTheFundamentalOfTones) {
  const AccuracyCase cases[] = {
      {"sine 55.5", sine(55.5), 55.5, 44100, 4096, kShort, 0.05, 0.99},
      {"sine 82.41", sine(82.41), 82.41, 44100, 4096, kShort, 0.05, 0.99},
      {"sine 220", sine(220), 220, 48000, 4096, kShort, 0.05, 0.99},
      {"sine 440", sine(440), 440, 44100, 4096, kShort, 0.05, 0.99},
      {"sine 440 at 48k", sine(440), 440, 48000, 4096, kShort, 0.05, 0.99},
      {"sine 987.77", sine(987.77), 987.77, 48000, 4096, kShort, 0.05, 0.99},
      {"sine 1318.5", sine(1318.5), 1318.5, 44100, 4096, kShort, 0.05, 0.99},
      {"sine 1490", sine(1490), 1490, 44100, 4096, kShort, 0.05, 0.99},
      {"harmonic 110", harmonicTone(110), 110, 48000, 4096, kShort, 0.5, 0.95},
      {"harmonic 329.63", harmonicTone(329.63), 329.63, 44100, 4096, kShort, 0.5, 0.95},
      {"weak fundamental 196", {{{196, 0.15}, {392, 1.0}, {588, 0.5}}}, 196, 44100, 4096, kShort, 0.5, 0.9},
      {"noisy 440 (SNR 20 dB)", {{{440, 0.5}}, 0.035}, 440, 48000, 4096, kShort, 2, 0.9},
      {"noisy harmonic 146.83", {harmonicTone(146.83).partials, 0.03}, 146.83, 48000, 4096, kShort, 2, 0.9},
      {"sine 440 on DC 0.2", {{{440, 0.3}}, 0, 0.2}, 440, 48000, 4096, kShort, 0.05, 0.99},
      {"long: sine 60", sine(60), 60, 48000, 8192, kLong, 0.05, 0.99},
      {"long: sine 45", sine(45), 45, 48000, 8192, kLong, 0.05, 0.99},
      {"long: bass E1", {{{41.2, 0.3}, {82.4, 0.5}, {123.6, 0.2}}}, 41.2, 48000, 8192, kLong, 0.5, 0.9},
  };
  auto small = PitchDetector::make(4096);
  auto big = PitchDetector::make(8192);
  ASSERT_TRUE(small && big);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto p = detect(c.window == 4096 ? *small : *big, c.tone, c.rate, c.range);
    ASSERT_TRUE(p.has_value());
    EXPECT_NEAR(centsOff(p->hz, c.hz), 0.0, c.toleranceCents);
    EXPECT_GE(p->clarity, c.minClarity);
    EXPECT_LE(p->clarity, 1.0);
  }
}

TEST(PitchDetector, AnswersNothingWithoutAClearPitchInRange) {
  const struct {
    const char* name;
    ToneSpec tone;
  } cases[] = {
      {"below the level gate", sine(440, 0.005)},  // rms 0.0035
      {"digital silence", sine(440, 0)},
      {"constant 0.3", {{}, 0, 0.3}},
      {"constant 0.1", {{}, 0, 0.1}},
      {"constant -0.01", {{}, 0, -0.01}},
      {"below the range", sine(45)},
      {"white noise", {{}, 0.2}},
  };
  auto d = PitchDetector::make(4096);
  ASSERT_TRUE(d);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto p = detect(*d, c.tone, 48000, kShort);
    EXPECT_FALSE(p.has_value()) << p->hz << " Hz, clarity " << p->clarity;
  }
}

// A period within half a sample of either end of the lag range peaks at that
// end: 55.01 Hz at the longest lag, 1480 (at 48 kHz) and 1499 Hz at the
// shortest. (55 Hz itself interpolates to either side of the range's end.)
TEST(PitchDetector, ReadsTonesAtTheEndsOfItsRange) {
  auto d = PitchDetector::make(4096);
  ASSERT_TRUE(d);
  for (const double rate : {44100.0, 48000.0}) {
    for (const double f0 : {55.01, 58.0, 1480.0, 1499.0}) {
      for (const bool harmonic : {false, true}) {
        SCOPED_TRACE(testing::Message() << f0 << " Hz at " << rate << (harmonic ? ", harmonic" : ", sine"));
        const auto p = detect(*d, harmonic ? harmonicTone(f0) : sine(f0), rate, kShort);
        ASSERT_TRUE(p.has_value());
        // A peak a few dozen lags wide interpolates less exactly for a bright tone.
        EXPECT_NEAR(centsOff(p->hz, f0), 0.0, harmonic ? 2 : 0.05);
      }
    }
  }
}

// Above the range a tone still repeats at twice its period (at 3200 Hz the
// first multiple in range is the third), inside the range: reading that would
// report an octave or more below. Also when the previous note sat there.
TEST(PitchDetector, TonesAboveTheRangeGiveNoReadingRatherThanAnOctave) {
  auto d = PitchDetector::make(4096);
  ASSERT_TRUE(d);
  for (const double rate : {44100.0, 48000.0}) {
    for (const double f0 : {1550.0, 1600.0, 1760.0, 2500.0, 3200.0}) {
      for (const bool harmonic : {false, true}) {
        for (const double nearHz : {0.0, f0 / 2}) {
          SCOPED_TRACE(testing::Message() << f0 << " Hz at " << rate << (harmonic ? ", harmonic" : ", sine")
                                          << ", previous note " << nearHz);
          const auto p = detect(*d, harmonic ? harmonicTone(f0) : sine(f0), rate, kShort, nearHz);
          EXPECT_FALSE(p.has_value()) << p->hz << " Hz";
        }
      }
    }
  }
}

// A tone whose sub-octave is strong enough to be a candidate: without a
// previous note the lower pitch wins; a previous note close to either
// candidate keeps the reading there.
TEST(PitchDetector, PreviousNoteDecidesBetweenOctaveCandidates) {
  const ToneSpec tone{{{220, 0.5}, {110, 0.15}}};
  const struct {
    double nearHz;
    double expected;
  } cases[] = {{0, 110}, {220, 220}, {110, 110}, {222, 220}, {300, 110}};
  auto d = PitchDetector::make(4096);
  ASSERT_TRUE(d);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.nearHz);
    const auto p = detect(*d, tone, 44100, kShort, c.nearHz);
    ASSERT_TRUE(p.has_value());
    EXPECT_NEAR(centsOff(p->hz, c.expected), 0.0, 5);
  }
}

// Reads x as the tuner does, a window ending every 1024 samples, each
// detection told the frequency found by the one before it; answers the
// readings of the windows that end at sample `from` or later.
std::vector<double> readAlong(PitchDetector& d, const std::vector<float>& x, double rate, Range r, size_t from = 0) {
  std::vector<double> readings;
  double previous = 0;
  for (size_t end = d.size(); end <= x.size(); end += 1024) {
    const auto p = d.detect(x.data() + (end - d.size()), rate, r.minHz, r.maxHz, 0.004f, 0.5f, previous);
    previous = p ? p->hz : 0;
    if (p && end >= from) readings.push_back(p->hz);
  }
  return readings;
}

double shareWithin50Cents(const std::vector<double>& readings, double hz) {
  const auto right =
      std::count_if(readings.begin(), readings.end(), [hz](double r) { return std::abs(centsOff(r, hz)) <= 50; });
  return static_cast<double>(right) / static_cast<double>(readings.size());
}

// A player slurs from one note straight into the next. A tone repeating every
// P samples also repeats every 2P and 3P, and while the window holds both
// notes it repeats at their common period (every 110 Hz cycle for 220 and
// 329.63 Hz), which the new note fits just as well: the period read last goes
// on fitting after the change. From 300 ms after it, nine readings in ten
// must be the new note.
TEST(PitchDetector, FollowsASlurIntoTheNextNote) {
  const struct {
    const char* name;
    int semitones;
  } steps[] = {{"semitone", 1}, {"whole tone", 2}, {"major third", 4}, {"fourth", 5},
               {"fifth", 7},    {"octave", 12},    {"twelfth", 19}};
  constexpr double kRate = 48000;
  constexpr size_t kChange = 24000, kSettled = kChange + 14400, kFrames = 72000;  // 0.5 s, + 0.3 s; 1.5 s
  auto d = PitchDetector::make(4096);
  ASSERT_TRUE(d);
  for (const bool harmonic : {false, true}) {
    const auto timbre = [harmonic](double hz) { return harmonic ? harmonicTone(hz) : sine(hz); };
    for (const auto& step : steps) {
      for (const bool up : {true, false}) {
        const double low = 220, high = 220 * std::pow(2.0, step.semitones / 12.0);
        const double from = up ? low : high, to = up ? high : low;
        SCOPED_TRACE(testing::Message() << (harmonic ? "harmonic " : "sine ") << step.name << (up ? " up" : " down")
                                        << ": " << from << " to " << to << " Hz");
        const auto x = slurredTones(timbre(from), timbre(to), kRate, kChange, kFrames);
        const auto readings = readAlong(*d, x, kRate, kShort, kSettled);
        ASSERT_GE(readings.size(), 30u);
        EXPECT_GE(shareWithin50Cents(readings, to), 0.9);
      }
    }
  }
}

// A plucked string's odd harmonics, its fundamental among them, may fade
// faster than its even ones: by the end of this tone they hold 2 % of its
// energy, and for its last 0.6 s the peak at half the period reaches 0.86 of
// the strongest. The note is still 110 Hz; neither window length the tuner
// reads it with may jump to the octave.
TEST(PitchDetector, AFadingNoteDoesNotJumpToItsOctave) {
  constexpr double kRate = 48000;
  const auto x = synthTone(fadingHarmonicTone(110, 0.8, 4), kRate, 120000);  // 2.5 s
  for (const size_t n : {4096, 8192}) {
    SCOPED_TRACE(n);
    auto d = PitchDetector::make(n);
    ASSERT_TRUE(d);
    const auto readings = readAlong(*d, x, kRate, n == 4096 ? kShort : kLong);
    ASSERT_GE(readings.size(), 100u);
    EXPECT_EQ(shareWithin50Cents(readings, 110), 1.0);
  }
}

TEST(PitchDetector, SettingsThatLeaveNoLagRangeAnswerNothing) {
  auto d = PitchDetector::make(4096);
  ASSERT_TRUE(d);
  const auto x = synthTone(sine(440), 48000, 4096);
  EXPECT_FALSE(d->detect(x.data(), 48000, 1500, 1500, 0.004f, 0.5f, 0));  // one lag only
  EXPECT_FALSE(d->detect(x.data(), 0, 55, 1500, 0.004f, 0.5f, 0));
  EXPECT_FALSE(d->detect(x.data(), std::nan(""), 55, 1500, 0.004f, 0.5f, 0));
  EXPECT_TRUE(d->detect(x.data(), 48000, 55, 1500, 0.004f, 0.5f, std::nan("")));
}

}  // namespace
