// Backing renders on synthesised inputs: lengths, pitch, timing, the five
// encodings, format selection, and what is left on disk when a render fails.

#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <future>

#include "modules/quenlow-audio/file_url.h"
#include "modules/quenlow-audio/render/backing_render.h"
#include "tests/audio/files/faulty_reader.h"
#include "tests/audio/signal_measure.h"
#include "tests/quenlow-audio/module_rig.h"
#include "tests/quenlow-audio/render/backing_render_fixtures.h"

namespace zvtest {
namespace {

namespace fs = std::filesystem;

using audio::testing::FaultyReader;

// Each test writes a synthetic input through the fixtures, renders it with renderBackingFile from
// an input path, an output path, a rate, a cents shift and an optional format name, and judges the
// result by decoding it, probing its container or reading its bytes; the optional RenderedBacking
// answered on success is checked against fileUrlText and backingLength. Failure tests that need a
// reader fault or a node made mid-render call renderBacking directly with an OutputPlacement and a
// wrapping reader. The last test goes through the module rig's worker calls, where a failed render
// answers null. writeText plants a marker so a test can tell whether an output was replaced.
void writeText(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

TEST(BackingRenderSettings, ClampsLengthsAndFormatNames) {
  // Rates clamp to 0.1 to 4 and cents to ±2400; NaN goes to the upper bound in both.
  EXPECT_FLOAT_EQ(backingRate(0), 0.1f);
  EXPECT_FLOAT_EQ(backingRate(8), 4.0f);
  EXPECT_FLOAT_EQ(backingRate(std::nan("")), 4.0f);
  EXPECT_FLOAT_EQ(backingCents(3000), 2400.0f);
  EXPECT_FLOAT_EQ(backingCents(-3000), -2400.0f);
  EXPECT_FLOAT_EQ(backingCents(std::nan("")), 2400.0f);

  // The output is the stretched input plus a 0.25 s tail: 441000 frames at 0.5 make 20 s, and (20
  // + 0.25) × 44100 = 893025; at the clamped rate 0.1f, (10 + 0.25) × 44100 = 452025.
  const BackingLength slow = backingLength(441000, 44100, 0.5f);
  EXPECT_DOUBLE_EQ(slow.durationSec, 20.0);
  EXPECT_EQ(slow.framesToRender, 893025);
  EXPECT_EQ(backingLength(44100, 44100, backingRate(0)).framesToRender, 452025);
  // r is single precision: 0.1f is not 0.1, and the duration says so.
  EXPECT_NE(backingLength(44100, 44100, 0.1f).durationSec, 10.0);

  // With no format the extension decides, whatever its case: .M4A gives m4a, while .wav and even
  // .mp3 give wav. A given format is kept as written, capitals included.
  struct Row {
    std::optional<std::string> format;
    const char* path;
    const char* name;
  } rows[] = {{std::nullopt, "/x/a.M4A", "m4a"}, {std::nullopt, "/x/a.wav", "wav"},
              {std::nullopt, "/x/a.mp3", "wav"}, {std::string("MP3"), "/x/a.wav", "MP3"},
              {std::string("alac"), "/x/a.m4a", "alac"}};
  for (const Row& r : rows) EXPECT_EQ(backingFormatName(r.format, r.path), r.name) << r.path;
}

TEST(BackingRender, RendersTheStretchedLengthPlusTheTail) {
  const std::string in = writeFloatWav(renderTempPath("len-in.wav"), 44100, 2, 10, sineAt(220));
  const std::string out = renderTempPath("len-out.wav");
  const auto rendered = renderBackingFile(in, out, 0.5, 0, std::nullopt);
  ASSERT_TRUE(rendered);
  EXPECT_DOUBLE_EQ(rendered->durationSec, 20.0);
  EXPECT_EQ(decodeAll(out).length, 893025);

  const std::string shortIn = writeFloatWav(renderTempPath("len-short.wav"), 44100, 1, 4, sineAt(220));
  // Both 8 and NaN clamp to 4, so 4 s becomes 1 s and (1 + 0.25) × 44100 = 55125 frames.
  for (const double rate : {8.0, std::nan("")}) {
    const auto fast = renderBackingFile(shortIn, out, rate, 0, std::nullopt);
    ASSERT_TRUE(fast);
    EXPECT_DOUBLE_EQ(fast->durationSec, 1.0);
    EXPECT_EQ(decodeAll(out).length, 55125);
  }
}

TEST(BackingRender, ShiftsPitchWithoutChangingDuration) {
  // Cents above 2400 clamp, so 3000 raises 110 Hz two octaves to 440, as 2400 would. The last row
  // both slows to 0.1 and lowers two octaves, 440 to 110, over a 10 s output.
  struct Row {
    double hz, rate, cents, expectHz;
  } rows[] = {{110, 1, 1200, 220}, {110, 1, 3000, 440}, {440, 0.1, -2400, 110}};
  for (const Row& r : rows) {
    const std::string in = writeFloatWav(renderTempPath("pitch-in.wav"), 44100, 1, 1, sineAt(r.hz));
    const std::string out = renderTempPath("pitch-out.wav");
    ASSERT_TRUE(renderBackingFile(in, out, r.rate, r.cents, std::nullopt)) << r.hz;
    const Decoded d = decodeAll(out);
    const double duration = 1.0 / r.rate;
    // Frequency is measured over 20 % to 80 % of the stretched duration, keeping the start and the
    // tail out; the bound is one cent.
    const auto from = static_cast<size_t>(0.2 * duration * 44100), to = static_cast<size_t>(0.8 * duration * 44100);
    const double hz = audio::testing::zeroCrossingFrequency(d.left, from, to, 44100);
    EXPECT_NEAR(1200 * std::log2(hz / r.expectHz), 0, 1.0) << r.hz << " Hz " << r.cents << " c → " << hz;
  }
}

// At 48 kHz the render also goes through the resampler.
TEST(BackingRender, KeepsClicksOnTheStretchedGrid) {
  struct Row {
    int inputRate;
    double rate;
  } rows[] = {{44100, 0.5}, {44100, 1.5}, {48000, 0.5}};
  for (const Row& r : rows) {
    const std::string in = writeFloatWav(renderTempPath("clicks-in.wav"), r.inputRate, 1, 6, clicksEvery(0.5));
    const std::string out = renderTempPath("clicks-out.wav");
    ASSERT_TRUE(renderBackingFile(in, out, r.rate, 0, std::nullopt));
    const Decoded d = decodeAll(out);
    // Even a mono 48 kHz input comes out stereo at 44100 Hz.
    EXPECT_EQ(d.format, audio::AudioFormat::stereo(44100));
    const auto onsets = clickOnsets(d.left, 44100);
    // Six seconds of clicks every 0.5 s give 12; click k must start at k × 0.5 / rate within 15
    // ms, so 1 s apart at rate 0.5 and 0.333 s apart at 1.5.
    ASSERT_EQ(onsets.size(), 12u) << r.inputRate << " at " << r.rate;
    EXPECT_LE(onsets[0], 0.001);
    for (size_t k = 0; k < onsets.size(); ++k)
      EXPECT_NEAR(onsets[k], static_cast<double>(k) * 0.5 / r.rate, 0.015) << "click " << k << " at rate " << r.rate;
  }
}

TEST(BackingRender, WritesEachEncodingInItsContainer) {
  // Noise keeps the AAC encoder at its full bit rate; a bare tone needs less.
  const auto tone = sineAt(330, 0.3);
  // Deterministic noise: the fractional part of a large scaled sine, shifted to ±0.5 and scaled to
  // ±0.1, added to the tone.
  const std::string in = writeFloatWav(renderTempPath("enc-in.wav"), 44100, 2, 3, [&tone](double t) {
    const double hash = std::sin(t * 1.2345e7) * 43758.5453;
    return tone(t) + 0.2 * (hash - std::floor(hash) - 0.5);
  });
  // (3 + 0.25) × 44100 = 143325 frames, the length every encoding must decode to.
  const int64_t total = backingLength(3 * 44100, 44100, 1).framesToRender;
  struct Row {
    const char* format;
    const char* ext;
    const char* demuxer;
    const char* codec;
    // Zero for the lossy encodings, whose sample size is not checked.
    int bits;
  } rows[] = {{"wav", ".wav", "wav", "pcm_s16le", 16},
              {"aiff", ".aiff", "aiff", "pcm_s16be", 16},
              {"alac", ".m4a", "mov,mp4,m4a,3gp,3g2,mj2", "alac", 16},
              {"m4a", ".m4a", "mov,mp4,m4a,3gp,3g2,mj2", "aac", 0},
              {"mp3", ".mp3", "mp3", "mp3", 0}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.format);
    const std::string out = renderTempPath(std::string("enc-out") + r.ext);
    const auto rendered = renderBackingFile(in, out, 1, 0, std::string(r.format));
    ASSERT_TRUE(rendered);
    EXPECT_EQ(rendered->uri, fileUrlText(out));
    const ContainerFacts facts = probeContainer(out);
    EXPECT_EQ(facts.format, r.demuxer);
    EXPECT_EQ(facts.codec, r.codec);
    EXPECT_EQ(facts.sampleRate, 44100);
    EXPECT_EQ(facts.channels, 2);
    if (r.bits > 0) {
      EXPECT_EQ(facts.bitsPerSample, r.bits);
    }
    const Decoded d = decodeAll(out);
    EXPECT_EQ(d.length, total);
    const std::string bytes = fileBytes(out);
    // Bytes 8 to 11 of an IFF FORM header name the form type.
    if (std::string(r.format) == "aiff") {
      EXPECT_EQ(bytes.substr(8, 4), "AIFF");  // not AIFF-C
    }
    if (std::string(r.format) == "m4a") {
      // The average counts the silent tail, which costs the encoder almost nothing.
      EXPECT_NEAR(static_cast<double>(facts.bitRate) * 3.25 / 3, 192000, 8000);
    }
    if (std::string(r.format) == "mp3") {
      // MP3 is held to exactly 192 kbps, as a constant-rate file.
      EXPECT_EQ(facts.bitRate, 192000);
      EXPECT_NE(bytes.find("Info"), std::string::npos);  // the constant-bit-rate tag
      EXPECT_NE(bytes.find("LAME3.100"), std::string::npos);
    }
  }
}

TEST(BackingRender, ChoosesTheEncodingByNameAndTheContainerByExtension) {
  const std::string in = writeFloatWav(renderTempPath("sel-in.wav"), 44100, 1, 1, sineAt(440));
  // No format and an upper-case .M4A extension, so AAC comes from the extension alone.
  const std::string upper = renderTempPath("sel-out.M4A");
  ASSERT_TRUE(renderBackingFile(in, upper, 1, 0, std::nullopt));
  EXPECT_EQ(probeContainer(upper).codec, "aac");
  // Names are compared exactly: capitals fall through to 16-bit PCM.
  const std::string wav = renderTempPath("sel-out.wav");
  ASSERT_TRUE(renderBackingFile(in, wav, 1, 0, std::string("MP3")));
  EXPECT_EQ(probeContainer(wav).codec, "pcm_s16le");
  // An encoding the container cannot hold is refused.
  EXPECT_FALSE(renderBackingFile(in, renderTempPath("sel-out.aiff"), 1, 0, std::string("alac")));
  // MP3 is written to the path given, whatever container its extension names.
  for (const char* name : {"sel-mp3.wav", "sel-mp3.m4a", "sel-mp3.aiff"}) {
    const std::string mp3 = renderTempPath(name);
    const auto rendered = renderBackingFile(in, mp3, 1, 0, std::string("mp3"));
    ASSERT_TRUE(rendered) << name;
    EXPECT_EQ(rendered->uri, fileUrlText(mp3));
    EXPECT_EQ(probeContainer(mp3).codec, "mp3") << name;
    EXPECT_NE(fileBytes(mp3).find("LAME3.100"), std::string::npos) << name;
  }
  // The byte order follows the container: "aiff" into a WAV is a WAV.
  const std::string aiffInWav = renderTempPath("sel-aiff.wav");
  ASSERT_TRUE(renderBackingFile(in, aiffInWav, 1, 0, std::string("aiff")));
  EXPECT_EQ(probeContainer(aiffInWav).codec, "pcm_s16le");
  // CAF holds either order: the encoding's own.
  for (const auto& [name, codec] : {std::pair{"wav", "pcm_s16le"}, std::pair{"aiff", "pcm_s16be"}}) {
    const std::string caf = renderTempPath(std::string("sel-") + name + ".caf");
    ASSERT_TRUE(renderBackingFile(in, caf, 1, 0, std::string(name)));
    EXPECT_EQ(probeContainer(caf).codec, codec) << name;
  }
}

// The render a musician asks for most, slower and a tone higher: its length
// is exact, every second of it holds the pitch on both channels, from the
// first to the last, and a click grid keeps its spacing.
TEST(BackingRender, HoldsPitchAndClickSpacingThroughoutALongRender) {
  // Worked length: 12 / 0.75 = 16 s plus the 0.25 s tail, 16.25 × 44100 = 716625 frames; the pitch
  // is 220 × 2^(200/1200) ≈ 246.9 Hz.
  constexpr double kRate = 0.75, kCents = 200, kSeconds = 12;
  const std::string in = writeFloatWav(renderTempPath("long-in.wav"), 44100, 2, kSeconds, sineAt(220, 0.4));
  const std::string out = renderTempPath("long-out.wav");
  ASSERT_TRUE(renderBackingFile(in, out, kRate, kCents, std::nullopt));
  const Decoded tone = decodeAll(out);
  EXPECT_EQ(tone.length, static_cast<int64_t>(std::ceil((kSeconds / kRate + 0.25) * 44100)));
  const double expected = 220 * std::pow(2.0, kCents / 1200);
  // One-second windows start at 0.5, 1.5 and so on up to 14.5 s, the last ending at 15.5 s inside
  // the 16 s of stretched tone, so the tail is never measured; each must be within 0.01 cent.
  for (double from = 0.5; from + 1 <= kSeconds / kRate; from += 1) {
    const auto a = static_cast<size_t>(from * 44100);
    for (const auto* channel : {&tone.left, &tone.right}) {
      const double hz = audio::testing::zeroCrossingFrequency(*channel, a, a + 44100, 44100);
      EXPECT_NEAR(audio::testing::cents(hz / expected), 0, 0.01) << "the second from " << from << " s";
    }
  }

  const std::string clicks = writeFloatWav(renderTempPath("long-clicks.wav"), 44100, 2, kSeconds, clicksEvery(0.5));
  ASSERT_TRUE(renderBackingFile(clicks, out, kRate, kCents, std::nullopt));
  const auto onsets = clickOnsets(decodeAll(out).left, 44100);
  // 12 s of clicks every 0.5 s give 24; each gap must be 0.5 / 0.75 ≈ 0.667 s within 2 ms.
  ASSERT_EQ(onsets.size(), static_cast<size_t>(kSeconds / 0.5));
  for (size_t k = 1; k < onsets.size(); ++k)
    EXPECT_NEAR(onsets[k] - onsets[k - 1], 0.5 / kRate, 0.002) << "clicks " << k - 1 << " and " << k;
}

// A 5.1 file folds into stereo with the standard weights: fronts whole,
// centre and surrounds at -3 dB, the LFE left out. The process has rendered
// before, so a downmix that writes outside its matrix meets live heap.
TEST(BackingRender, FoldsSurroundChannelsIntoStereo) {
  const std::string stereo = writeFloatWav(renderTempPath("surround-before.wav"), 44100, 2, 1, sineAt(220));
  ASSERT_TRUE(renderBackingFile(stereo, renderTempPath("surround-before-out.wav"), 1.5, 100, std::nullopt));
  // Each row plays the tone on one channel and gives the expected level per side as a share of the
  // full tone, with M_SQRT1_2 ≈ 0.707 for −3 dB; channel 3 is the LFE, which reaches neither side.
  struct Row {
    int channel;
    double left, right;
  } rows[] = {{0, 1, 0}, {1, 0, 1}, {2, M_SQRT1_2, M_SQRT1_2}, {3, 0, 0}, {4, M_SQRT1_2, 0}, {5, 0, M_SQRT1_2}};
  const auto tone = sineAt(440);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.channel);
    const std::string in = writeFloatWav(renderTempPath("surround-in.wav"), 44100, 6, 2,
                                         [&](double t, int c) { return c == r.channel ? tone(t) : 0.0; });
    const std::string out = renderTempPath("surround-out.wav");
    ASSERT_TRUE(renderBackingFile(in, out, 1, 0, std::nullopt));
    const Decoded d = decodeAll(out);
    ASSERT_EQ(d.format.channels, 2u);
    const double full = 0.5 / std::sqrt(2.0);  // the tone's RMS
    // RMS is taken from sample 8820 to 79380, 0.2 s to 1.8 s of the 2 s output, away from both
    // edges.
    EXPECT_NEAR(audio::testing::rms(d.left, 8820, 79380) / full, r.left, 0.03);
    EXPECT_NEAR(audio::testing::rms(d.right, 8820, 79380) / full, r.right, 0.03);
  }
}

// A file cut short renders what decodes, as the analyses read it; the rest
// of its stated length is silence.
TEST(BackingRender, RendersWhatDecodesOfACutOffFile) {
  const std::string tone = writeFloatWav(renderTempPath("cut-tone.wav"), 44100, 2, 4, sineAt(440));
  const std::string mp3 = renderTempPath("cut.mp3");
  ASSERT_TRUE(renderBackingFile(tone, mp3, 1, 0, std::string("mp3")));
  // The last 1 % of the MP3 is cut; stated is opened afterwards, so the render's duration and
  // frames are held to whatever length the reader reports for the shortened file.
  fs::resize_file(mp3, fs::file_size(mp3) * 99 / 100);
  const auto stated = audio::AudioFileReader::open(mp3);
  ASSERT_TRUE(stated);
  const std::string out = renderTempPath("cut-out.wav");
  const auto rendered = renderBackingFile(mp3, out, 1, 0, std::nullopt);
  ASSERT_TRUE(rendered);
  EXPECT_DOUBLE_EQ(rendered->durationSec, static_cast<double>(stated->length()) / 44100);
  const Decoded d = decodeAll(out);
  EXPECT_EQ(d.length, backingLength(stated->length(), 44100, 1).framesToRender);
  // From 0.1 s to 3 s the tone of amplitude 0.5, RMS about 0.354, must still be present above 0.3.
  EXPECT_GT(audio::testing::rms(d.left, 4410, 3 * 44100), 0.3);
}

// Only a regular file or a link (the link itself) is replaced: a FIFO or a
// socket at the output is neither opened nor removed.
TEST(BackingRender, ReplacesOnlyAFileOrALinkAtTheOutput) {
  const std::string in = writeFloatWav(renderTempPath("special-in.wav"), 44100, 1, 1, sineAt(440));
  const std::string fifo = renderTempPath("special-fifo.wav");
  fs::remove(fifo);
  // Any leftover node is removed first so that mkfifo and bind can create theirs.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string socketPath = renderTempPath("special-sock.wav");
  fs::remove(socketPath);
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(socketPath.size(), sizeof address.sun_path);
  // address{} zeroed sun_path and the length was checked, so copying without the terminator still
  // leaves one.
  socketPath.copy(address.sun_path, socketPath.size());
  ASSERT_EQ(::bind(sock, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  for (const std::string& special : {fifo, socketPath}) {
    // symlink_status reads the node itself; its type must be the same after the refused render.
    const auto type = fs::symlink_status(special).type();
    EXPECT_FALSE(renderBackingFile(in, special, 1, 0, std::nullopt)) << special;
    EXPECT_EQ(fs::symlink_status(special).type(), type) << special;
  }
  ::close(sock);

  const std::string target = renderTempPath("special-target.wav");
  writeText(target, "old take");
  const std::string link = renderTempPath("special-link.wav");
  fs::remove(link);
  fs::create_symlink(target, link);
  // Through a link the render puts a regular file in the link's place and leaves the linked file's
  // bytes alone.
  ASSERT_TRUE(renderBackingFile(in, link, 1, 0, std::nullopt));
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(link)));
  EXPECT_EQ(fileBytes(target), "old take");
}

// What another program may do while a render runs: make a FIFO where the
// output will go. The finished file does not take its place.
TEST(BackingRender, ANodeMadeAtTheOutputMeanwhileIsLeftAlone) {
  const std::string in = writeFloatWav(renderTempPath("meanwhile-in.wav"), 44100, 1, 2, sineAt(440));
  const std::string out = renderTempPath("meanwhile-out.wav");
  fs::remove(out);
  // Wraps a real reader and forwards every call; each read first creates a FIFO at the output path
  // if nothing is there, so the FIFO appears while the render is under way.
  class FifoMeanwhile final : public audio::AudioFileReader {
   public:
    FifoMeanwhile(std::shared_ptr<audio::AudioFileReader> inner, std::string at) : inner_(std::move(inner)), at_(at) {}
    audio::AudioFormat processingFormat() const override { return inner_->processingFormat(); }
    const audio::FileFormatInfo& fileFormatInfo() const override { return inner_->fileFormatInfo(); }
    int64_t length() const override { return inner_->length(); }
    int64_t framePosition() const override { return inner_->framePosition(); }
    bool seek(int64_t frame) override { return inner_->seek(frame); }
    int64_t read(audio::PCMBuffer& into, uint32_t frames) override {
      if (!fs::exists(fs::symlink_status(at_))) ::mkfifo(at_.c_str(), 0600);
      return inner_->read(into, frames);
    }

   private:
    std::shared_ptr<audio::AudioFileReader> inner_;
    std::string at_;
  };
  // The placement is made and checked while out does not yet exist.
  OutputPlacement placement("", out);
  ASSERT_TRUE(placement.usable());
  EXPECT_FALSE(renderBacking(std::make_shared<FifoMeanwhile>(audio::AudioFileReader::open(in), out), placement, 1, 0,
                             "wav"));
  EXPECT_EQ(fs::symlink_status(out).type(), fs::file_type::fifo);
  fs::remove(out);
}

TEST(BackingRender, FailedRenderLeavesNoFile) {
  const std::string in = writeFloatWav(renderTempPath("fail-in.wav"), 44100, 2, 10, sineAt(220));
  for (const char* format : {"mp3", "wav"}) {
    const std::string out = renderTempPath(std::string("fail-out.") + format);
    writeText(out, "old take");
    // Unlike the early failures below, this failure leaves no file at all: the old take is gone
    // too, for MP3 and for WAV.
    auto faulty = std::make_shared<FaultyReader>(audio::AudioFileReader::open(in), 40);
    OutputPlacement placement("", out);
    EXPECT_FALSE(renderBacking(faulty, placement, 1, 0, format)) << format;
    EXPECT_FALSE(fs::exists(out)) << format;
  }
}

// A full disk, as the file-size limit makes it: every write past the limit fails.
TEST(BackingRender, WriteFailureLeavesNoFile) {
  const std::string in = writeFloatWav(renderTempPath("full-in.wav"), 44100, 2, 5, sineAt(220));
  // Without ignoring SIGXFSZ a write past the limit would kill the process instead of failing.
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  for (const char* format : {"mp3", "wav", "alac"}) {
    const std::string out = renderTempPath(std::string("full-out.") + (std::string(format) == "alac" ? "m4a" : format));
    rlimit small = saved;
    // 50 KiB is far below the output: 5 s of 16-bit stereo WAV alone is 5 × 44100 × 4 = 882000
    // bytes.
    small.rlim_cur = 50 * 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const auto rendered = renderBackingFile(in, out, 1, 0, std::string(format));
    // The limit is restored at once, before any assertion, so the test's own later writes are not
    // limited.
    setrlimit(RLIMIT_FSIZE, &saved);
    EXPECT_FALSE(rendered) << format;
    EXPECT_FALSE(fs::exists(out)) << format;
  }
}

TEST(BackingRender, EarlyFailureKeepsWhatIsAtTheOutput) {
  const std::string out = renderTempPath("early-out.wav");
  writeText(out, "old take");
  // A missing input fails before the output is touched.
  EXPECT_FALSE(renderBackingFile(renderTempPath("missing.wav"), out, 1, 0, std::nullopt));
  EXPECT_EQ(fileBytes(out), "old take");
  // An empty input is refused before anything is replaced.
  const std::string empty = writeFloatWav(renderTempPath("empty.wav"), 44100, 1, 0, sineAt(1));
  EXPECT_FALSE(renderBackingFile(empty, out, 1, 0, std::nullopt));
  EXPECT_EQ(fileBytes(out), "old take");

  // A directory is never removed in place of a file.
  const std::string in = writeFloatWav(renderTempPath("dir-in.wav"), 44100, 1, 1, sineAt(440));
  const std::string dir = renderTempPath("dir-out.wav");
  fs::create_directories(dir + "/inside");
  EXPECT_FALSE(renderBackingFile(in, dir, 1, 0, std::nullopt));
  EXPECT_TRUE(fs::exists(dir + "/inside"));
}

// The input may be the output: the render is written beside it and takes its
// place once complete, so a render that fails leaves the input as it was.
TEST(BackingRender, RendersOverItsOwnInputOrLeavesItAlone) {
  const std::string path = writeFloatWav(renderTempPath("self.wav"), 44100, 1, 2, sineAt(440));
  // Rate 2 halves the 88200 frames to 1 s, plus the tail: 1.25 × 44100 = 55125 frames.
  const auto rendered = renderBackingFile(path, path, 2, 0, std::nullopt);
  ASSERT_TRUE(rendered);
  EXPECT_EQ(rendered->uri, fileUrlText(path));
  const Decoded d = decodeAll(path);
  EXPECT_EQ(d.length, backingLength(88200, 44100, 2).framesToRender);
  // From 0.1 s to 0.9 s the tone must be present, so the input was read in full before being
  // replaced.
  EXPECT_GT(audio::testing::rms(d.left, 4410, 39690), 0.3);

  const std::string before = fileBytes(path);
  EXPECT_FALSE(renderBackingFile(path, path, 1, 0, std::string("alac")));  // no Apple Lossless in a .wav
  EXPECT_TRUE(fileBytes(path) == before) << "the input was changed";
  // rfind at position 0 is a prefix test: no file starting with a dot, the stem and a dash may be
  // left in the directory after the failure.
  for (const auto& e : fs::directory_iterator(fs::path(path).parent_path())) {
    EXPECT_NE(e.path().filename().string().rfind("." + fs::path(path).stem().string() + "-", 0), 0u) << e.path();
  }
}

// Renders share nothing: several at once each get their own whole output.
TEST(BackingRender, RendersRunBesideEachOther) {
  const std::string in = writeFloatWav(renderTempPath("par-in.wav"), 48000, 2, 2, sineAt(440));
  std::vector<std::future<std::optional<RenderedBacking>>> renders;
  // Four MP3 renders at rates 0.5, 0.75, 1.0 and 1.25 run on their own threads from one 48 kHz
  // input, each to its own path.
  for (int k = 0; k < 4; ++k) {
    renders.push_back(std::async(std::launch::async, [&in, k] {
      return renderBackingFile(in, renderTempPath("par-out-" + std::to_string(k) + ".mp3"), 0.5 + 0.25 * k, 0,
                               std::string("mp3"));
    }));
  }
  for (int k = 0; k < 4; ++k) {
    ASSERT_TRUE(renders[static_cast<size_t>(k)].get()) << k;
    // 96000 frames is the 2 s input at 48 kHz; the rate is cast to float, the type backingLength
    // takes.
    const auto length = backingLength(96000, 48000, static_cast<float>(0.5 + 0.25 * k));
    const Decoded d = decodeAll(renderTempPath("par-out-" + std::to_string(k) + ".mp3"));
    EXPECT_EQ(d.length, length.framesToRender) << k;
    // Measured at 44100 Hz; the first and last 0.05 s are left out of the RMS.
    const auto end = static_cast<size_t>(length.durationSec * 44100);
    EXPECT_GT(audio::testing::rms(d.left, 2205, end - 2205), 0.3) << k;  // no silent gaps
  }
}

TEST(BackingRenderModule, AnswersTheFileUrlAndDurationOrNull) {
  ModuleRig rig;
  const std::string in = writeFloatWav(renderTempPath("mod-in.wav"), 48000, 1, 1, sineAt(440));
  const std::string out = renderTempPath("mod out.mp3");
  // The output path holds a space and the answer's uri must equal fileUrlText of it; 1 s at rate
  // 0.5 gives durationSec 2.0.
  const nm::Value answer = callWorker(rig, "renderBackingFmt", {in, out, 0.5, 100.0, std::string("mp3")});
  ASSERT_TRUE(answer.isObject());
  const auto& o = *answer.getIf<nm::Object>();
  EXPECT_EQ(*nm::find(o, "uri"), nm::Value(fileUrlText(out)));
  EXPECT_EQ(*nm::find(o, "durationSec"), nm::Value(2.0));
  EXPECT_EQ(probeContainer(out).codec, "mp3");
  // renderBacking without a format, on a missing input, answers null rather than an object.
  EXPECT_TRUE(callWorker(rig, "renderBacking", {renderTempPath("none.wav"), out, 1.0, 0.0}).isNull());
}

}  // namespace
}  // namespace zvtest
