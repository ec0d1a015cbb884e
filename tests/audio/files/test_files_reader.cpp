#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>

#include "audio/files/audio_file_reader.h"
#include "platform/system_log.h"
#include "tests/audio/files/test_files_fixtures.h"

namespace audio {
namespace {

using testing::Planar;

constexpr double kRate = 44100;
constexpr uint32_t kFrames = 44100;  // not a multiple of any codec's frame size, so end padding shows

// Reads from the current position to the end in blocks of `block` frames.
Planar readToEnd(AudioFileReader& reader, uint32_t block) {
  const AudioFormat format = reader.processingFormat();
  Planar out(format.channels);
  auto buffer = PCMBuffer::make(format, block);
  for (;;) {
    const int64_t got = reader.read(*buffer, block);
    if (got <= 0) {
      EXPECT_EQ(got, 0) << "read error";
      return out;
    }
    EXPECT_EQ(buffer->frameLength(), got);
    for (uint32_t c = 0; c < format.channels; ++c)
      out[c].insert(out[c].end(), buffer->channel(c), buffer->channel(c) + got);
  }
}

float maxDifference(const Planar& a, const Planar& b, size_t bOffset, size_t frames) {
  float worst = 0;
  for (size_t c = 0; c < a.size(); ++c)
    for (size_t i = 0; i < frames; ++i) worst = std::max(worst, std::abs(a[c][i] - b[c][bOffset + i]));
  return worst;
}

// The lag (in frames) at which the decoded signal best matches the source:
// nonzero when priming was not, or wrongly, removed.
int bestLag(const std::vector<float>& source, const std::vector<float>& decoded) {
  const int window = 8192, from = 16384, reach = 3000;
  int best = 0;
  double bestScore = -1e30;
  for (int lag = -reach; lag <= reach; ++lag) {
    double score = 0;
    for (int i = from; i < from + window; ++i) score += double(source[i]) * decoded[i + lag];
    if (score > bestScore) bestScore = score, best = lag;
  }
  return best;
}

struct FormatCase {
  std::string name;
  std::function<bool(const std::string&, const Planar&)> write;
  std::string codec;      // as the reader reports it
  uint32_t bits;
  bool lossless;           // decodes to the source exactly; lossy formats are checked for alignment
};

void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.name; }

class ReaderFormats : public ::testing::TestWithParam<FormatCase> {
 protected:
  testing::TempDir dir;
};

TEST_P(ReaderFormats, ExactLengthAlignedContentAndSampleExactSeek) {
  const FormatCase& fc = GetParam();
  const Planar source = testing::chirp(2, kFrames, kRate);
  const std::string path = dir.file(fc.name);
  // Some FFmpeg builds leave out the ALAC encoder.
  if (fc.codec == "alac" && !testing::hasFfmpegEncoder("alac")) GTEST_SKIP() << "no alac encoder";
  ASSERT_TRUE(fc.write(path, source));

  auto reader = AudioFileReader::open(path);
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(reader->processingFormat(), AudioFormat::stereo(kRate));
  EXPECT_EQ(reader->fileFormatInfo().codec, fc.codec);
  EXPECT_EQ(reader->fileFormatInfo().bitsPerSample, fc.bits);
  EXPECT_EQ(reader->length(), kFrames);

  const Planar full = readToEnd(*reader, 4096);
  ASSERT_EQ(full[0].size(), kFrames);
  EXPECT_EQ(reader->framePosition(), kFrames);
  if (fc.lossless) {
    EXPECT_EQ(maxDifference(source, full, 0, kFrames), 0);
  }
  for (size_t c = 0; c < 2; ++c) {
    EXPECT_EQ(bestLag(source[c], full[c]), 0) << "channel " << c;
  }

  for (int64_t target : {int64_t{0}, int64_t{1}, int64_t{1023}, int64_t{12345}, int64_t{kFrames - 700}, int64_t{kFrames - 1}}) {
    ASSERT_TRUE(reader->seek(target)) << target;
    EXPECT_EQ(reader->framePosition(), target);
    const Planar tail = readToEnd(*reader, 1000);
    ASSERT_EQ(tail[0].size(), kFrames - target) << target;
    // Lossy decoders restart cold after a seek; the pre-roll must hide that.
    EXPECT_EQ(maxDifference(tail, full, static_cast<size_t>(target), tail[0].size()), 0) << target;
  }
  ASSERT_TRUE(reader->seek(kFrames));
  auto buffer = PCMBuffer::make(reader->processingFormat(), 16);
  EXPECT_EQ(reader->read(*buffer, 16), 0);
  EXPECT_FALSE(reader->seek(kFrames + 1));
  EXPECT_FALSE(reader->seek(-1));
}

bool writeSndfileAs(int format, const std::string& path, const Planar& s) {
  return testing::writeWithSndfile(path, format, kRate, s);
}

INSTANTIATE_TEST_SUITE_P(
    Files, ReaderFormats,
    ::testing::Values(
        FormatCase{"pcm16.wav", std::bind_front(writeSndfileAs, SF_FORMAT_WAV | SF_FORMAT_PCM_16),
                   "Signed 16 bit PCM", 16, true},
        FormatCase{"float.wav", std::bind_front(writeSndfileAs, SF_FORMAT_WAV | SF_FORMAT_FLOAT),
                   "32 bit float", 32, true},
        FormatCase{"pcm16.flac", std::bind_front(writeSndfileAs, SF_FORMAT_FLAC | SF_FORMAT_PCM_16),
                   "Signed 16 bit PCM", 16, true},
        FormatCase{"lame.mp3", [](const std::string& p, const Planar& s) { return testing::writeMp3(p, kRate, s); },
                   "MPEG Layer III", 0, false},
        FormatCase{"aac.m4a", [](const std::string& p, const Planar& s) { return testing::writeWithFfmpeg(p, "ipod", "aac", kRate, s); },
                   "aac", 0, false},
        FormatCase{"alac.m4a", [](const std::string& p, const Planar& s) { return testing::writeWithFfmpeg(p, "ipod", "alac", kRate, s); },
                   "alac", 16, true},
        // libsndfile refuses this CAF and its header's duration is wrong:
        // FFmpeg decodes it and the length comes from counting.
        FormatCase{"alac.caf", [](const std::string& p, const Planar& s) { return testing::writeWithFfmpeg(p, "caf", "alac", kRate, s); },
                   "alac", 16, true}),
    [](const auto& info) {
      std::string name = info.param.name;
      for (char& ch : name) if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return name;
    });

class ReaderFiles : public ::testing::Test {
 protected:
  std::string writeWav(const std::string& name, uint32_t frames = 4410) {
    const std::string path = dir.file(name);
    EXPECT_TRUE(testing::writeWithSndfile(path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, kRate, testing::chirp(1, frames, kRate)));
    return path;
  }
  testing::TempDir dir;
};

TEST_F(ReaderFiles, RefusesWhatIsNotALocalAudioFile) {
  const std::string wav = writeWav("real.wav");
  std::ofstream(dir.file("notes.txt")) << "Bar 12: watch the tempo.\nBar 40: fermata.\n";
  std::ofstream(dir.file("empty.wav")).flush();
  writeWav("x%zz.wav");  // the URL below is undecodable, not this literal name
  ASSERT_EQ(::mkfifo(dir.file("pipe.wav").c_str(), 0600), 0);
  for (const std::string& input : {dir.file("missing.wav"), dir.file(""), dir.file("notes.txt"), dir.file("empty.wav"),
                                   dir.file("pipe.wav"), std::string("http://localhost" + wav),
                                   std::string("ftp://localhost" + wav), std::string("file://otherhost" + wav),
                                   std::string("file://"), "file://" + dir.file("x%zz.wav"),
                                   "file://" + wav + "%00.txt",  // the NUL would leave real.wav as the path
                                   std::string()}) {
    EXPECT_EQ(AudioFileReader::open(input), nullptr) << input;
  }
}

TEST_F(ReaderFiles, AcceptsPathsAndFileUrls) {
  const std::string path = writeWav("take #1 é.wav");
  const std::string encoded = path.substr(0, path.rfind('/')) + "/take%20%231%20%C3%A9.wav";
  for (const std::string& input : {path, "file://" + encoded, "FILE://localhost" + encoded, "file:" + encoded}) {
    auto reader = AudioFileReader::open(input);
    ASSERT_NE(reader, nullptr) << input;
    EXPECT_EQ(reader->length(), 4410);
  }
}

// An MP3 cut short (its tag still tells the whole length) is as long as the
// frames it holds, reads to that end without an error, and the decoder says
// nothing on stderr.
TEST_F(ReaderFiles, Mp3CutShortIsAsLongAsWhatItHolds) {
  const std::string path = dir.file("cut.mp3");
  ASSERT_TRUE(testing::writeMp3(path, kRate, testing::chirp(2, 4 * kFrames, kRate)));
  ::truncate(path.c_str(), static_cast<off_t>(std::filesystem::file_size(path) * 6 / 10));
  ::testing::internal::CaptureStderr();
  auto reader = AudioFileReader::open(path);
  ASSERT_NE(reader, nullptr);
  EXPECT_NEAR(static_cast<double>(reader->length()), 0.6 * 4 * kFrames, 0.05 * 4 * kFrames);
  EXPECT_EQ(static_cast<int64_t>(readToEnd(*reader, 4096)[0].size()), reader->length());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

// An MPEG-4 file cut before its index cannot be opened; what FFmpeg says
// about it goes to the debug log, not to stderr.
TEST_F(ReaderFiles, Mp4WithoutIndexFailsQuietly) {
  const std::string path = dir.file("cut.m4a");
  ASSERT_TRUE(testing::writeWithFfmpeg(path, "ipod", "aac", kRate, testing::chirp(2, kFrames, kRate)));
  ::truncate(path.c_str(), static_cast<off_t>(std::filesystem::file_size(path) / 2));
  std::vector<std::string> logged;
  platform::setSystemLogSink([&](std::string_view line) { logged.emplace_back(line); });
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(AudioFileReader::open(path), nullptr);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  platform::setSystemLogSink(nullptr);
  EXPECT_TRUE(std::any_of(logged.begin(), logged.end(), [](const std::string& l) { return l.starts_with("FFmpeg: "); }));
}

TEST_F(ReaderFiles, ZeroFrameFileOpensEmpty) {
  auto reader = AudioFileReader::open(writeWav("silent.wav", 0));
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(reader->length(), 0);
  auto buffer = PCMBuffer::make(reader->processingFormat(), 64);
  EXPECT_EQ(reader->read(*buffer, 64), 0);
}

TEST_F(ReaderFiles, ReadRefusesABufferOfAnotherFormat) {
  auto reader = AudioFileReader::open(writeWav("mono.wav"));
  ASSERT_NE(reader, nullptr);
  for (AudioFormat wrong : {AudioFormat::stereo(kRate), AudioFormat::mono(48000)}) {
    auto buffer = PCMBuffer::make(wrong, 64);
    buffer->setFrameLength(64);
    EXPECT_EQ(reader->read(*buffer, 64), -1);
    EXPECT_EQ(buffer->frameLength(), 0u);
  }
  EXPECT_EQ(reader->framePosition(), 0);
}

// Each reader reads through its own descriptor: readers of one file do not
// move each other, and both keep working once the path is gone.
TEST_F(ReaderFiles, ReadersOwnTheirDescriptors) {
  const Planar source = testing::chirp(2, kFrames, kRate);
  const std::string wav = dir.file("a.wav"), m4a = dir.file("a.m4a");
  ASSERT_TRUE(testing::writeWithSndfile(wav, SF_FORMAT_WAV | SF_FORMAT_PCM_16, kRate, source));
  ASSERT_TRUE(testing::writeWithFfmpeg(m4a, "ipod", "aac", kRate, source));
  for (const std::string& path : {wav, m4a}) {  // libsndfile and FFmpeg
    auto reference = AudioFileReader::open(path);
    auto first = AudioFileReader::open(path);
    auto second = AudioFileReader::open(path);
    ASSERT_TRUE(reference && first && second) << path;
    const Planar expected = readToEnd(*reference, 4096);
    ASSERT_EQ(::unlink(path.c_str()), 0);
    ASSERT_TRUE(second->seek(30000));
    auto buffer = PCMBuffer::make(first->processingFormat(), 500);
    for (size_t at : {size_t{0}, size_t{500}}) {
      ASSERT_EQ(first->read(*buffer, 500), 500) << path;
      EXPECT_EQ(maxDifference({{buffer->channel(0), buffer->channel(0) + 500}}, expected, at, 500), 0) << path;
      ASSERT_EQ(second->read(*buffer, 500), 500) << path;
      EXPECT_EQ(maxDifference({{buffer->channel(0), buffer->channel(0) + 500}}, expected, 30000 + at, 500), 0) << path;
    }
  }
}

}  // namespace
}  // namespace audio
