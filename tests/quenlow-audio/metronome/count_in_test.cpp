// The spoken count-in: sample rules, counting groups, fitting, and the
// count-in ticks on the one clock of the metronome.

#include <gtest/gtest.h>

#include <cmath>

#include "modules/quenlow-audio/core/sound_buffers.h"
#include "tests/quenlow-audio/module_rig.h"

namespace zvtest {
namespace {

using audio::AudioFormat;
using audio::PCMBuffer;
using Buffer = QuenlowAudioModule::Buffer;

// `lead` silent frames, `length` frames decaying from `amp` with time constant `decay`, then `trailing` silent ones.
Buffer burst(int lead, int length, float amp, int trailing = 0, float decay = 2000) {
  // The buffer holds lead + length + trailing frames. For example, `burst(100, 4000, 0.5f, 5000)`
  // holds 9100 frames, with sound only in frames 100 to 4099.
  auto b = PCMBuffer::make(AudioFormat::mono(48000), static_cast<uint32_t>(lead + length + trailing));
  for (int i = 0; i < length; ++i) b->channel(0)[lead + i] = amp * std::exp(-i / decay);
  // The frame length is set to the full capacity, so the trailing silent frames are part of what
  // the checks measure.
  b->setFrameLength(b->frameCapacity());
  return b;
}

TEST(CountInRules, SpeechTrimAndOnset) {
  ModuleRig rig;
  auto& m = rig.module->countIn();
  struct Row {
    const char* name;
    Buffer buffer;
    int64_t speech, onset;
  };
  const Buffer empty = burst(0, 0, 0);
  const Buffer silent = burst(10, 100, 1e-7f);
  const Buffer loudToTheEnd = burst(0, 1000, 0.5f);
  const Buffer lead100 = burst(100, 4000, 0.5f, 5000);
  const Buffer quiet = burst(300, 4000, 0.01f, 2000);  // peak below the 0.02 floor
  // Sound below the floor counts as no speech at all. Speech ends at the last loud frame: "lead
  // 100" ends at 4100, with its 5000 silent frames excluded. The onset is where the sound begins.
  const std::vector<Row> rows = {
      {"empty", empty, 0, 0},
      {"silent", silent, 0, 0},
      {"loud to the end", loudToTheEnd, 1000, 0},
      {"lead 100", lead100, 100 + 4000, 100},
      {"quiet", quiet, 300 + 3795, 300},  // the speech floor 0.0015 is reached; onset at a tenth of the peak
  };
  for (const auto& row : rows) {
    EXPECT_EQ(m.speechFrames(row.buffer), row.speech) << row.name;
    EXPECT_EQ(detectOnset(row.buffer), row.onset) << row.name;
  }
  // A buffer with no silent tail is answered back unchanged.
  EXPECT_EQ(m.trimmedTail(loudToTheEnd), loudToTheEnd);
  // The kept tail is 0.006 × 48000 = 288 frames past the end of speech.
  EXPECT_EQ(m.trimmedTail(lead100)->frameLength(), static_cast<uint32_t>(100 + 4000 + 288));  // a 6 ms tail
}

TEST(CountInWords, GroupsAndWords) {
  struct Row {
    int64_t beats, denominator;
    std::vector<int64_t> accents;  // empty: accents off
    std::vector<int64_t> words;
  };
  // Without accents, x/8 counts in threes and x/4 in fours, with the remainder last (7/4 gives 4 +
  // 3). With accents, each listed beat above 1 starts again at word 0, as the 7/4 and 7/8 rows
  // show.
  const std::vector<Row> rows = {
      {4, 4, {}, {0, 1, 2, 3}},
      {7, 4, {3, 1, 1, 1, 2, 1, 1}, {0, 1, 2, 3, 0, 1, 2}},
      {7, 8, {3, 1, 1, 2, 1, 1, 1}, {0, 1, 2, 0, 1, 2, 3}},
      {7, 4, {}, {0, 1, 2, 3, 0, 1, 2}},
      {9, 8, {}, {0, 1, 2, 0, 1, 2, 0, 1, 2}},
      {12, 8, {}, {0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 1, 2}},
      {12, 4, {}, {0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3}},
      {12, 4, {3, 2, 2, 2}, {0, 0, 0, 0, 1, 2, 0, 1, 2, 0, 1, 2}},
  };
  for (const auto& row : rows) {
    // A fresh rig per row, so no metronome settings leak between rows.
    ModuleRig rig;
    MetronomeConfigRecord& m = state(rig.module->metronome()).config;
    m.beatsPerBar = row.beats;
    m.denominator = row.denominator;
    m.accentsEnabled = !row.accents.empty();
    if (!row.accents.empty()) m.accents = row.accents;
    EXPECT_EQ(::CountIn::buildCountInWords(rig.module->metronome().settings()), row.words)
        << row.beats << "/" << row.denominator;
  }
  // As these three rows show, a bar is split into the fewest groups of at most three (x/8) or four
  // (x/4), with sizes differing by at most one and the larger groups first.
  EXPECT_EQ(::CountIn::defaultCountSplit(15, 8), (std::vector<int64_t>{3, 3, 3, 3, 3}));
  EXPECT_EQ(::CountIn::defaultCountSplit(15, 4), (std::vector<int64_t>{4, 4, 4, 3}));
  EXPECT_EQ(::CountIn::defaultCountSplit(13, 4), (std::vector<int64_t>{4, 3, 3, 3}));
}

TEST(CountInFitting, LongWordsAreCompressedAndCached) {
  ModuleRig rig;
  const auto m = state(rig.module->countIn());
  const auto prepareCountInBuffers = [&](double bpm) {
    rig.module->countIn().prepareCountInBuffers(rig.module->metronome().settings(), bpm);
  };
  // 19200 frames at 48000 is 400 ms. A decay of 1e9 keeps the level flat, so the whole buffer
  // counts as speech.
  const Buffer word = burst(0, 19200, 0.5f, 0, 1e9f);  // 400 ms of speech
  m.voiceBuffers = {word};
  m.countInWords = {0, 0, 0, 0};
  m.countInTicksRemaining = 4;
  // 80 % of a 500 ms beat is 400 ms, exactly the word's length, so it is used as is and nothing is
  // cached.
  prepareCountInBuffers(120);  // beat 500 ms: the word fits into 80 %
  EXPECT_EQ(*m.countInVoice[0], word);
  EXPECT_TRUE(m.countInCache.empty());

  // 80 % of 250 ms is 200 ms, and 400 / 200 gives the rate 2.0.
  prepareCountInBuffers(240);  // beat 250 ms: rate 2.0, clamped to 1.8
  ASSERT_TRUE(m.countInCache.count("90-w0"));
  const double compressed = (*m.countInVoice[0])->frameLength();
  // 19200 / 1.8 is about 10667 frames, and a tenth of that is allowed for the time stretch.
  EXPECT_NEAR(compressed, 19200 / 1.8, 19200 / 1.8 * 0.1);
  const Buffer cached = m.countInCache["90-w0"];
  prepareCountInBuffers(239);  // the same step: the cached buffer is reused
  EXPECT_EQ(*m.countInVoice[0], cached);
}

// This fixture shares its name with the module's `CountIn`, so the module's class is written as
// `::CountIn` in this namespace. An impulse file is added as `soundPath` so that every click shows
// up in `rig.impulses`, and `runState` applies the configuration.
struct CountIn {
  explicit CountIn(nm::Object keys) : rig(48000) {
    keys.emplace_back("soundPath", writeImpulseWav(48000));
    rig.call("configure", {keys});
    rig.runState();
  }
  ModuleRig rig;
};

// Word k has its spike at frame 50 × (k + 1) with amplitude 0.3 + 0.01k, so each recorded impulse
// names its word: word 2 is 0.32.
nm::Array words(int count) {
  nm::Array paths;
  for (int k = 0; k < count; ++k) paths.emplace_back(writeSpikeWav("word" + std::to_string(k), 50 * (k + 1), 0.3f + 0.01f * k));
  return paths;
}

TEST(CountInTicks, WordsAndOffBeatsOnTheirTicksThenTheDownbeat) {
  CountIn c({{"bpm", 120}, {"subdivision", 2}, {"countInEnabled", true}, {"countInVoicePaths", words(4)},
             {"countInAndPath", writeSpikeWav("and", 37, 0.2f)}});
  c.rig.call("start");
  c.rig.runState();
  c.rig.play(2500);
  // 5760 = 0.12 × 48000. At 120 bpm a beat is 0.5 s = 24000 frames, and subdivision 2 halves it to
  // a 12000-frame tick.
  const int64_t p0 = 5760;  // 120 ms; a tick is 12000 frames, a beat 24000
  std::vector<std::pair<int64_t, float>> got;
  for (const auto& i : c.rig.impulses) got.emplace_back(i.frame, i.value);
  std::vector<std::pair<int64_t, float>> expected;
  for (int k = 0; k < 4; ++k) {
    expected.emplace_back(p0 + 24000 * k, 0.3f + 0.01f * k);  // the spike (the onset) lands on the tick
    expected.emplace_back(p0 + 12000 + 24000 * k, 0.2f);
  }
  expected.emplace_back(p0 + 96000, 0.88f);  // the first downbeat, one bar after the first word
  // Half a beat after the downbeat comes the first off-beat click, at 0.44.
  expected.emplace_back(p0 + 108000, 0.44f);
  ASSERT_GE(got.size(), expected.size());
  // Only the impulses of the count-in and the first beat are compared; later ones are dropped.
  got.resize(expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(got[i].first, expected[i].first) << i;
    EXPECT_NEAR(got[i].second, expected[i].second, 1e-6) << i;
  }
  const auto beats = c.rig.host->take("onBeat");
  ASSERT_GE(beats.size(), 5u);
  for (size_t i = 0; i < 4; ++i) {
    // Count-in beats carry one body field more than ordinary beats, the `isCountIn` flag.
    EXPECT_EQ(beats[i].body.size(), 7u);
    EXPECT_TRUE(flag(beats[i].body, "isCountIn"));
    EXPECT_EQ(number(beats[i].body, "beatInBar"), static_cast<double>(i));
  }
  EXPECT_EQ(beats[4].body.size(), 6u);
  EXPECT_TRUE(flag(beats[4].body, "isDownbeat"));
}

TEST(CountInTicks, MissingWordsFallBackToTheClick) {
  // A 5/4 bar with only four words: beat five has no word.
  CountIn c({{"bpm", 120}, {"beatsPerBar", 5}, {"countInEnabled", true}, {"countInVoicePaths", words(4)}});
  c.rig.call("start");
  c.rig.runState();
  c.rig.play(2200);
  ASSERT_GE(c.rig.impulses.size(), 5u);
  // Beat five lands at 5760 + 4 × 24000.
  EXPECT_EQ(c.rig.impulses[4].frame, 5760 + 4 * 24000);
  EXPECT_FLOAT_EQ(c.rig.impulses[4].value, 0.88f);  // beat five: the normal click
}

TEST(CountInTicks, NoCountInRows) {
  struct Row {
    const char* name;
    nm::Object keys;
    bool aligned;
  };
  // In each row the count-in is skipped: starting aligned, sticks mode with no stick sample, and
  // voice mode with no word paths.
  const std::vector<Row> rows = {
      {"aligned start", {{"countInEnabled", true}, {"countInVoicePaths", words(4)}}, true},
      {"sticks without a stick sample", {{"countInEnabled", true}, {"countInMode", "sticks"}, {"countInVoicePaths", words(4)}}, false},
      {"voice without words", {{"countInEnabled", true}}, false},
  };
  for (const auto& row : rows) {
    CountIn c(row.keys);
    // `startAligned` gets the arguments 0.12 and 0; a plain start takes none.
    c.rig.call(row.aligned ? "startAligned" : "start", row.aligned ? nm::Array{0.12, 0} : nm::Array{});
    c.rig.runState();
    EXPECT_EQ(state(c.rig.module->countIn()).countInTicksRemaining, 0) << row.name;
  }
}

}  // namespace
}  // namespace zvtest
