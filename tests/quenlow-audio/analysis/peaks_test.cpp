// Binned peak data: the 16-bit scaling, the six-byte wire format behind the
// Base64 text, the samples-per-bin limits and what a failed read leaves.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "modules/quenlow-audio/analysis/peaks.h"
#include "tests/quenlow-audio/analysis/waveform_test_files.h"

namespace zvtest {
namespace {

struct Bin {
  int16_t min, max, rms;
};

// Reads six bytes per bin, each field little-endian, low byte first; a trailing remainder under
// six bytes is dropped by the division.
std::vector<Bin> decodeBins(const std::string& bytes) {
  std::vector<Bin> bins(bytes.size() / 6);
  for (size_t k = 0; k < bins.size(); ++k) {
    int16_t fields[3];
    for (int f = 0; f < 3; ++f) {
      const auto lo = static_cast<uint8_t>(bytes[6 * k + 2 * f]);
      const auto hi = static_cast<uint8_t>(bytes[6 * k + 2 * f + 1]);
      // Going through uint16_t keeps the bit pattern, so a set high bit gives a negative value:
      // bytes 0x01, 0x80 give 0x8001, that is −32767.
      fields[f] = static_cast<int16_t>(static_cast<uint16_t>(lo | hi << 8));
    }
    bins[k] = {fields[0], fields[1], fields[2]};
  }
  return bins;
}

// Writes 44.1 kHz mono 16-bit PCM so the test controls exact sample values.
std::string writeShortWav(const std::string& name, const std::vector<short>& data) {
  const std::string path = analysisPath(name);
  SF_INFO info{};
  info.samplerate = 44100;
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  sf_writef_short(f, data.data(), static_cast<sf_count_t>(data.size()));
  sf_close(f);
  return path;
}

// A 16-bit file sample s reads back as s / 32768 and is stored as that × 32767.
int16_t stored(short s) { return scalePeak(static_cast<float>(s) / 32768.0f); }

// 0.5 × 32767 = 16383.5 rounds away from zero to 16384. Values beyond ±1 clamp to ±32767, NaN
// gives 32767, and −32768 never appears.
TEST(WaveformPeaks, ScalesToSixteenBitsWithoutEverGivingTheMostNegativeValue) {
  const struct {
    float v;
    int16_t expected;
  } rows[] = {{0.5f, 16384},  {-0.25f, -8192}, {1.2f, 32767}, {-3.0f, -32767}, {1.0f, 32767},
              {-1.0f, -32767}, {0.0f, 0},       {std::numeric_limits<float>::quiet_NaN(), 32767},
              {1.5f / 32767, 2}, {-1.5f / 32767, -2}};  // halves away from zero
  for (const auto& r : rows) EXPECT_EQ(scalePeak(r.v), r.expected) << r.v;
}

TEST(WaveformPeaks, PacksMinMaxAndRmsOfEveryBinThroughTheModule) {
  // 1000 frames at 64 per bin: 15 constant bins, one of them full scale and
  // one full negative, and a last bin of 40 frames that ramps.
  std::vector<short> data(1000);
  std::vector<short> level(16);
  // Levels run from −14000 at k = 0 to 14000 at k = 14; indices 3 and 4 are then overwritten with
  // the extremes.
  for (int k = 0; k < 15; ++k) level[static_cast<size_t>(k)] = static_cast<short>(k * 2000 - 14000);
  level[3] = 32767;
  level[4] = -32768;
  for (size_t i = 0; i < 960; ++i) data[i] = level[i / 64];
  // The ramp runs from −2000 at frame 960 to 1900 at frame 999, the bin's min and max checked
  // below.
  for (size_t i = 960; i < 1000; ++i) data[i] = static_cast<short>((static_cast<int>(i) - 980) * 100);
  const std::string path = writeShortWav("wire.wav", data);

  ModuleRig rig(0);
  const nm::Value answer = callWorker(rig, "buildWaveformPeaks", {path, 64});
  ASSERT_TRUE(answer.isObject());
  const auto& o = *answer.getIf<nm::Object>();
  // Five keys, with sampleRate first.
  ASSERT_EQ(o.size(), 5u);
  EXPECT_EQ(o[0].first, "sampleRate");
  EXPECT_EQ(number(o, "sampleRate"), 44100);
  EXPECT_EQ(number(o, "samplesPerBin"), 64);
  EXPECT_EQ(number(o, "length"), 1000);
  EXPECT_EQ(number(o, "bins"), 16);
  const std::string text = *nm::find(o, "data")->getIf<std::string>();
  EXPECT_EQ(text.find('\n'), std::string::npos);
  const std::string bytes = base64Decoded(text);
  // 1000 / 64 rounds up to 16 bins, at six bytes each.
  ASSERT_EQ(bytes.size(), 96u);
  const auto bins = decodeBins(bytes);
  for (size_t k = 0; k < 15; ++k) {
    const int16_t v = stored(level[k]);
    EXPECT_EQ(bins[k].min, v) << k;
    EXPECT_EQ(bins[k].max, v) << k;
    // A constant bin's rms equals |v| within rounding.
    EXPECT_NEAR(bins[k].rms, std::abs(v), 1) << k;
  }
  // 32767 / 32768 × 32767 is about 32766.00003, which rounds to 32766.
  EXPECT_EQ(bins[3].max, 32766);   // the file's 32767 reads back just under 1
  EXPECT_EQ(bins[4].min, -32767);  // −32768 reads back as −1
  double squares = 0;
  for (size_t i = 960; i < 1000; ++i) squares += std::pow(data[i] / 32768.0, 2);
  EXPECT_EQ(bins[15].min, stored(-2000));
  EXPECT_EQ(bins[15].max, stored(1900));
  // The expected rms is taken over the 40 ramp frames as read back, then scaled by 32767.
  EXPECT_NEAR(bins[15].rms, std::lround(std::sqrt(squares / 40) * 32767), 1);
}

TEST(WaveformPeaks, LimitsSamplesPerBin) {
  const std::string path = writeMonoWav("spb.wav", 48000, std::vector<float>(100000, 0.25f));
  ModuleRig rig(0);
  const struct {
    int64_t asked, used, bins;
  } rows[] = {{10, 64, 1563}, {64, 64, 1563}, {-5, 64, 1563}, {100000, 8192, 13}, {8192, 8192, 13}};
  for (const auto& r : rows) {
    const nm::Value answer = callWorker(rig, "buildWaveformPeaks", {path, r.asked});
    ASSERT_TRUE(answer.isObject()) << r.asked;
    const auto& o = *answer.getIf<nm::Object>();
    EXPECT_EQ(number(o, "samplesPerBin"), r.used) << r.asked;
    EXPECT_EQ(number(o, "bins"), r.bins) << r.asked;
    EXPECT_EQ(base64Decoded(*nm::find(o, "data")->getIf<std::string>()).size(), 6u * r.bins) << r.asked;
  }
}

TEST(WaveformPeaks, AFailedReadKeepsTheBinsMadeSoFarAndTheFullCount) {
  // 256 bins a block: the second block's read fails.
  const std::string path = writeMonoWav("short-read.wav", 48000, std::vector<float>(40000, 0.5f));
  FaultyReader reader(audio::AudioFileReader::open(path), 1);
  // 40000 frames at 64 per bin make 625 bins.
  const auto peaks = buildWaveformPeaks(reader, 64);
  ASSERT_TRUE(peaks);
  EXPECT_EQ(peaks->bins, 625);
  // Only the first block's 256 bins are kept, while bins still reports all 625.
  ASSERT_EQ(peaks->bytes.size(), 256u * 6);
  // Each kept bin holds 0.5 scaled to 16384.
  for (const Bin& b : decodeBins(peaks->bytes)) EXPECT_EQ(b.max, 16384);
}

TEST(WaveformPeaks, AnswersNullForAFileItCannotUse) {
  const std::string empty = writeMonoWav("empty.wav", 48000, {});
  ModuleRig rig(0);
  // An empty file and a missing one both answer null.
  EXPECT_TRUE(callWorker(rig, "buildWaveformPeaks", {empty, 64}).isNull());
  EXPECT_TRUE(callWorker(rig, "buildWaveformPeaks", {analysisPath("missing.wav"), 64}).isNull());
}

}  // namespace
}  // namespace zvtest
