// "trimRecording" and "extractAudio" through the module's functions, on
// files made here: which frames a trim keeps, when it answers null, and what
// kind of file an extraction leaves.

#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <cstring>
#include <future>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "audio/files/audio_file_reader.h"
#include "audio/files/m4a_export.h"
#include "tests/quenlow-audio/module_rig.h"
#include "tests/quenlow-audio/test_movie.h"

namespace zvtest {
namespace {

constexpr int kRate = 48000;

// The process id in the name keeps test runs going on side by side from sharing files in the
// temporary folder.
std::string tempPath(const std::string& name) {
  return ::testing::TempDir() + "/zv-trim-" + std::to_string(::getpid()) + "-" + name;
}

// One second of 16-bit PCM whose every sample names its frame (frame i holds
// (i mod 32768 − 16384) / 32768), so a trimmed file shows where it began.
std::string writeCountingWav(const std::string& path) {
  SF_INFO info{};
  info.samplerate = kRate;
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  std::vector<short> data(kRate);
  // Frame 12000 holds 12000 − 16384 = −4384 and frame 24000 holds 7616; from frame 32768 on the
  // values repeat, so a first sample names its frame only below that.
  for (int i = 0; i < kRate; ++i) data[static_cast<size_t>(i)] = static_cast<short>(i % 32768 - 16384);
  sf_writef_short(f, data.data(), kRate);
  sf_close(f);
  return path;
}

// Files a job left in the folder of `path` while writing beside it.
size_t leftBeside(const std::string& path) {
  // Every entry whose name starts with "." plus the stem plus "-" counts; for tempPath("self.wav")
  // that prefix is ".zv-trim-<pid>-self-".
  const std::string prefix = "." + std::filesystem::path(path).stem().string() + "-";
  size_t entries = 0;
  for (const auto& e : std::filesystem::directory_iterator(std::filesystem::path(path).parent_path()))
    entries += e.path().filename().string().rfind(prefix, 0) == 0;
  return entries;
}

// The whole file as bytes, so a failed job can be shown to leave its input byte for byte as it
// was.
std::string fileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Float WAV with channel c a sine of 330 + 110·c Hz at amplitude 0.4, so three channels carry 330,
// 440 and 550 Hz.
std::string writeTone(const std::string& path, int rate, int channels, double seconds) {
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = channels;
  info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  const auto frames = static_cast<int>(seconds * rate);
  std::vector<float> data(static_cast<size_t>(frames * channels));
  for (int i = 0; i < frames; ++i)
    for (int c = 0; c < channels; ++c)
      data[static_cast<size_t>(i * channels + c)] = 0.4f * static_cast<float>(std::sin(2 * M_PI * (330 + 110 * c) * i / rate));
  sf_writef_float(f, data.data(), frames);
  sf_close(f);
  return path;
}

// No percent-escaping here, so it matches an answer only for names without characters a URL
// escapes; the spaced name below is checked by its suffix instead.
std::string fileUrl(const std::string& path) { return "file://" + std::filesystem::path(path).lexically_normal().string(); }

struct TrimRow {
  const char* name;
  double start, end;
  int64_t firstFrame;  // −1: the answer is null
  int64_t frames;
};

TEST(TrimRecording, KeepsTheFramesOfTheRangeWithinTheFile) {
  ModuleRig rig(0);
  const std::string input = writeCountingWav(tempPath("counting.wav"));
  // Times are seconds at 48 kHz: 0.25–0.75 keeps frames 12000 to 36000, a negative start counts
  // from frame 0, an end past the file stops at frame 48000, and a range shorter than one frame
  // answers null.
  const std::vector<TrimRow> rows = {
      {"inside", 0.25, 0.75, 12000, 24000},
      {"end before start", 0.5, 0.2, -1, 0},
      {"negative start", -1, 0.5, 0, 24000},
      {"past the end", 0.5, 9, 24000, 24000},
      {"start past the end", 2, 3, -1, 0},
      {"start not a number", std::nan(""), 1, -1, 0},
      {"infinite end", 0, INFINITY, -1, 0},
      {"times beyond any frame count", 1e300, 2e300, -1, 0},
      {"a frame's fraction", 0.5, 0.5 + 0.5 / kRate, -1, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // A .caf name; the check below expects little-endian 16-bit PCM CAF from this 16-bit WAV
    // input.
    const std::string output = tempPath("out.caf");
    const nm::Value answer = callWorker(rig, "trimRecording", {input, output, row.start, row.end});
    if (row.firstFrame < 0) {
      EXPECT_TRUE(answer.isNull());
      continue;
    }
    ASSERT_TRUE(answer.isObject());
    const auto& o = *answer.getIf<nm::Object>();
    EXPECT_EQ(*nm::find(o, "uri"), nm::Value(fileUrl(output)));
    // The reported duration is frames over the rate, so the "inside" row's 24000 frames give 0.5
    // s.
    EXPECT_DOUBLE_EQ(number(o, "durationSec"), static_cast<double>(row.frames) / kRate);
    SF_INFO info{};
    SNDFILE* f = sf_open(output.c_str(), SFM_READ, &info);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(info.format, SF_FORMAT_CAF | SF_FORMAT_PCM_16 | SF_ENDIAN_LITTLE);
    EXPECT_EQ(info.frames, row.frames);
    short first = 0;
    sf_readf_short(f, &first, 1);
    sf_close(f);
    // Reading back the first sample locates the cut: the "inside" row expects −4384, the value
    // written at frame 12000.
    EXPECT_EQ(first, static_cast<short>(row.firstFrame % 32768 - 16384));
    std::filesystem::remove(output);
  }
  std::filesystem::remove(input);
}

TEST(TrimRecording, OntoItsOwnInputReplacesItAndFailuresAnswerNull) {
  ModuleRig rig(0);
  const std::string input = writeCountingWav(tempPath("self.wav"));
  // Trimming the file onto itself keeps 0.5–0.75 s: 12000 frames beginning with frame 24000's
  // value 7616, with no temporary file left beside it.
  const nm::Value answer = callWorker(rig, "trimRecording", {input, input, 0.5, 0.75});
  ASSERT_TRUE(answer.isObject());
  SF_INFO info{};
  SNDFILE* f = sf_open(input.c_str(), SFM_READ, &info);
  ASSERT_NE(f, nullptr);
  short first = 0;
  sf_readf_short(f, &first, 1);
  sf_close(f);
  EXPECT_EQ(info.frames, 12000);
  EXPECT_EQ(first, static_cast<short>(24000 - 16384));
  EXPECT_EQ(leftBeside(input), 0u);

  // A name that a URL must escape.
  const std::string spaced = tempPath("with space #1.wav");
  const nm::Value escaped = callWorker(rig, "trimRecording", {input, spaced, 0, 0.1});
  ASSERT_TRUE(escaped.isObject());
  const std::string uri = *nm::find(*escaped.getIf<nm::Object>(), "uri")->getIf<std::string>();
  // The space and "#" must come back escaped as %20 and %23.
  EXPECT_TRUE(uri.ends_with("with%20space%20%231.wav")) << uri;
  std::filesystem::remove(spaced);

  // A missing input, an output in a folder that does not exist and an .mp3 name each answer null.
  for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
           {tempPath("missing.wav"), tempPath("never.wav")},
           {input, tempPath("no-such-folder") + "/out.wav"},
           {input, tempPath("out.mp3")}}) {
    EXPECT_TRUE(callWorker(rig, "trimRecording", {from, to, 0, 0.5}).isNull()) << from << " → " << to;
  }
  std::filesystem::remove(input);
}

struct Probe {
  std::string brand;
  std::string codec;
  int rate = 0, channels = 0;
  int64_t bitRate = 0;
  double seconds = 0;
};
// Container brand and the stream's codec, rate, channels and bit rate come from libavformat; the
// length in seconds comes from the module's own reader instead.
std::optional<Probe> probe(const std::string& path) {
  AVFormatContext* f = nullptr;
  if (avformat_open_input(&f, path.c_str(), nullptr, nullptr) < 0) return std::nullopt;
  avformat_find_stream_info(f, nullptr);
  Probe p;
  if (const AVDictionaryEntry* e = av_dict_get(f->metadata, "major_brand", nullptr, 0)) p.brand = e->value;
  // With more or fewer than one stream the codec fields stay empty and zero, which fails the
  // checks below.
  if (f->nb_streams == 1) {
    const AVCodecParameters* c = f->streams[0]->codecpar;
    p.codec = avcodec_get_name(c->codec_id);
    p.rate = c->sample_rate;
    p.channels = c->ch_layout.nb_channels;
    p.bitRate = c->bit_rate;
  }
  avformat_close_input(&f);
  const auto reader = audio::AudioFileReader::open(path);
  if (reader) p.seconds = static_cast<double>(reader->length()) / reader->processingFormat().sampleRate;
  return p;
}

TEST(ExtractAudio, WritesAnAppleMpeg4AudioFileWhateverTheName) {
  ModuleRig rig(0);
  struct Row {
    const char* name;
    std::string input;
    int rate, channels;
    bool fullBitRate;  // a small mono signal needs less than the encoder may spend
  };
  const std::vector<Row> rows = {
      {"movie with sound", writeTestMovie(tempPath("movie.mov"), {.sound = true}), 44100, 2, true},
      {"mono", writeTone(tempPath("mono.wav"), 22050, 1, 1.0), 22050, 1, false},
      // AAC has no 50 kHz and this export no surround.
      {"three channels at 50 kHz", writeTone(tempPath("three.wav"), 50000, 3, 1.0), 48000, 2, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string output = tempPath("extracted.wav");
    // The output has a .wav name and already holds text, so each row shows both that an existing
    // file is replaced and that the name does not choose the format.
    std::ofstream(output) << "an older file";
    const nm::Value answer = callWorker(rig, "extractAudio", {row.input, output});
    ASSERT_EQ(answer, nm::Value(fileUrl(output)));
    const auto p = probe(output);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->brand, "M4A ");
    EXPECT_EQ(p->codec, "aac");
    EXPECT_EQ(p->rate, row.rate);
    EXPECT_EQ(p->channels, row.channels);
    if (row.fullBitRate) {
      // Within 10% of kM4aBitRate; the mono row is exempt since its encoder may spend less.
      EXPECT_NEAR(static_cast<double>(p->bitRate), static_cast<double>(audio::kM4aBitRate), 0.1 * audio::kM4aBitRate);
    }
    EXPECT_NEAR(p->seconds, 1.0, 1.0 / row.rate);  // priming and padding trimmed by the edit list
    std::filesystem::remove(output);
    std::filesystem::remove(row.input);
  }
}

// Onto its own input: the export is written beside it and replaces it once
// complete; an export that fails leaves the input as it was.
TEST(ExtractAudio, OntoItsOwnInputReplacesItOrLeavesItAlone) {
  ModuleRig rig(0);
  const std::string movie = writeTestMovie(tempPath("self.mov"), {.sound = true});
  // Extracting a movie onto itself answers its own URL and leaves AAC audio under the movie's
  // name.
  EXPECT_EQ(callWorker(rig, "extractAudio", {movie, movie}), nm::Value(fileUrl(movie)));
  const auto p = probe(movie);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->codec, "aac");

  const std::string silent = writeTestMovie(tempPath("self-silent.mov"), {});
  const std::string before = fileBytes(silent);
  // A movie with no sound onto itself answers null and must leave every byte unchanged.
  EXPECT_TRUE(callWorker(rig, "extractAudio", {silent, silent}).isNull());
  EXPECT_TRUE(fileBytes(silent) == before) << "the input was changed";
  // Neither job may leave a temporary file beside its input.
  EXPECT_EQ(leftBeside(movie) + leftBeside(silent), 0u);
  std::filesystem::remove(movie);
  std::filesystem::remove(silent);
}

TEST(ExtractAudio, AnswersNullAndLeavesNoFileWithoutSound) {
  ModuleRig rig(0);
  const std::string silentMovie = writeTestMovie(tempPath("silent.mov"), {});
  // A silent movie, a missing file and an http URL all answer null; the output name was never
  // created beforehand, so it must still not exist.
  for (const std::string& input : {silentMovie, tempPath("missing.mov"), std::string("http://localhost/a.mp4")}) {
    const std::string output = tempPath("nothing.m4a");
    EXPECT_TRUE(callWorker(rig, "extractAudio", {input, output}).isNull()) << input;
    EXPECT_FALSE(std::filesystem::exists(output));
  }
  std::filesystem::remove(silentMovie);
}

}  // namespace
}  // namespace zvtest
