// The transport on the manually stepped device: tracks streamed from disk
// through the time-pitch units, placed on the expected samples, at the
// expected pitch, looping at the expected seams, and the events JavaScript
// sees.

#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <functional>

#include "audio/files/audio_file_reader.h"
#include "audio/files/encoded_file_writer.h"
#include "audio/graph/time_pitch_node.h"
#include "modules/quenlow-audio/transport/transport_snapshot.h"
#include "tests/quenlow-audio/module_rig.h"
#include "tests/audio/signal_measure.h"

namespace {

using zvtest::loadPlayerTrack;
using zvtest::ModuleRig;
using zvtest::playStreamed;
using zvtest::state;
constexpr double kEngineRate = 48000;
constexpr double kPi = 3.14159265358979323846;

// Frame i of channel c is sample(i, c).
std::string writeWav(const std::string& name, double rate, int channels, double seconds,
                     const std::function<float(int64_t, int)>& sample) {
  const std::string path = ::testing::TempDir() + "/zv-transport-" + std::to_string(::getpid()) + "-" + name + ".wav";
  SF_INFO info{};
  info.samplerate = static_cast<int>(rate);
  info.channels = channels;
  info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  const auto frames = static_cast<int64_t>(seconds * rate);
  std::vector<float> data(static_cast<size_t>(frames * channels));
  for (int64_t i = 0; i < frames; ++i) {
    for (int c = 0; c < channels; ++c) data[static_cast<size_t>(i * channels + c)] = sample(i, c);
  }
  sf_writef_float(f, data.data(), frames);
  sf_close(f);
  return path;
}

std::string writeTone(const std::string& name, double rate, double seconds, double hz) {
  return writeWav(name, rate, 1, seconds, [=](int64_t i, int) { return 0.5f * static_cast<float>(std::sin(2 * kPi * hz * i / rate)); });
}

// Short 2 kHz bursts every `every` seconds: sharp onsets that survive the stretcher.
std::string writeBursts(const std::string& name, double rate, double seconds, double every) {
  const auto period = static_cast<int64_t>(every * rate);
  const auto burst = static_cast<int64_t>(0.004 * rate);
  return writeWav(name, rate, 1, seconds, [=](int64_t i, int) {
    const int64_t k = i % period;
    return k < burst ? 0.8f * static_cast<float>(std::sin(2 * kPi * 2000 * k / rate)) : 0.0f;
  });
}

// Engine frame of a host time on the manual device.
double frameOf(platform::HostTime h) {
  return static_cast<double>(h - audio::NullBackend::Options{}.manualHostBase) * kEngineRate / 1e9;
}

// Frames where the output rises above `threshold` after at least `quiet`
// frames below it, or after any stretch of exact zeros (a cut).
std::vector<int64_t> onsets(const std::vector<float>& x, float threshold, int64_t quiet) {
  constexpr int64_t kCut = 64;
  std::vector<int64_t> out;
  int64_t silent = quiet, zeros = 0;
  bool afterCut = false;
  for (size_t i = 0; i < x.size(); ++i) {
    zeros = x[i] == 0.0f ? zeros + 1 : 0;
    if (zeros >= kCut) afterCut = true;
    if (std::fabs(x[i]) >= threshold) {
      if (silent >= quiet || afterCut) out.push_back(static_cast<int64_t>(i));
      silent = 0;
      afterCut = false;
    } else {
      ++silent;
    }
  }
  return out;
}

TEST(Transport, TwoTracksStartOnTheirOffsets) {
  ModuleRig rig(kEngineRate, true);
  const std::string one = writeBursts("one", kEngineRate, 0.3, 10);
  ASSERT_NEAR(loadPlayerTrack(rig, 0, one), 0.3, 1e-9);
  ASSERT_NEAR(loadPlayerTrack(rig, 1, one), 0.3, 1e-9);
  rig.call("setTrackOffset", {nm::Value(1.0), nm::Value(0.5)});
  rig.call("playTransport");
  rig.runState();
  const double start = frameOf(rig.module->transport().snapshot().startHost);
  playStreamed(rig, 1000);
  const auto found = onsets(rig.output, 0.01f, 2000);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_NEAR(found[0], start, 1);
  EXPECT_NEAR(found[1], start + 0.5 * kEngineRate, 1);
}

// The same audio as AAC in MPEG-4.
std::string encodeAac(const std::string& wav, const std::string& name) {
  const std::string path = ::testing::TempDir() + "/zv-transport-" + std::to_string(::getpid()) + "-" + name + ".m4a";
  const auto reader = audio::AudioFileReader::open(wav);
  audio::EncodedFileSettings settings;
  settings.codec = audio::EncodedCodec::Aac;
  settings.format = reader->processingFormat();
  auto writer = audio::EncodedFileWriter::create(path, settings);
  auto block = audio::PCMBuffer::make(settings.format, 4096);
  while (reader->read(*block, 4096) > 0) EXPECT_TRUE(writer->write(*block));
  EXPECT_TRUE(writer->close());
  return path;
}

// A 5.1 track plays folded into stereo with the weights renders use: fronts
// whole, centre and surrounds at -3 dB, the LFE left out; its duration is
// the file's own, and so is an AAC file's.
TEST(Transport, SurroundTracksPlayFoldedIntoStereo) {
  struct Row {
    int channel;
    double left, right;
    bool aac;
  } rows[] = {{0, 1, 0, false},         {1, 0, 1, false},         {2, M_SQRT1_2, M_SQRT1_2, false},
              {3, 0, 0, false},         {4, M_SQRT1_2, 0, false}, {5, 0, M_SQRT1_2, false},
              {2, M_SQRT1_2, M_SQRT1_2, true}};
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << "channel " << r.channel << (r.aac ? " in AAC" : " in WAV"));
    ModuleRig rig(kEngineRate, true);
    std::string path = writeWav("surround", kEngineRate, 6, 2, [&](int64_t i, int c) {
      return c == r.channel ? 0.5f * static_cast<float>(std::sin(2 * kPi * 330 * i / kEngineRate)) : 0.0f;
    });
    if (r.aac) path = encodeAac(path, "surround");
    const double duration = loadPlayerTrack(rig, 0, path);
    EXPECT_NEAR(duration, 2.0, 1e-9);
    rig.call("playTransport");
    rig.runState();
    playStreamed(rig, 800);
    const double full = 0.5 / std::sqrt(2.0);  // the tone's RMS
    const auto from = static_cast<size_t>(0.3 * kEngineRate);
    const double left = audio::testing::rms(rig.output, from, rig.output.size()) / full;
    const double right = audio::testing::rms(rig.outputRight, from, rig.outputRight.size()) / full;
    std::printf("5.1 %s, tone in channel %d: %.6f s, left %.3f, right %.3f of the tone\n", r.aac ? "AAC" : "WAV",
                r.channel, duration, left, right);
    EXPECT_NEAR(left, r.left, 0.03);
    EXPECT_NEAR(right, r.right, 0.03);
  }
}

double cents(double hz, double reference) { return 1200 * std::log2(hz / reference); }

// A 44.1 kHz file on the 48 kHz engine: the unit also carries the rate ratio.
TEST(Transport, RateAndPitchReachTheTrack) {
  ModuleRig rig(kEngineRate, true);
  ASSERT_GT(loadPlayerTrack(rig, 0, writeTone("a440", 44100, 4, 440)), 0);
  rig.call("setPlayerRate", {nm::Value(0.75)});
  rig.call("setPitchSemitones", {nm::Value(2.0)});
  rig.call("playTransport");
  rig.runState();
  const auto start = static_cast<size_t>(frameOf(rig.module->transport().snapshot().startHost));
  playStreamed(rig, 3000);
  const double hz = audio::testing::zeroCrossingFrequency(rig.output, start + 9600, start + 2 * 48000, kEngineRate);
  const double expected = 440 * std::pow(2.0, 200.0 / 1200);
  std::printf("measured %.4f Hz against %.4f Hz: %.4f cents\n", hz, expected, cents(hz, expected));
  EXPECT_NEAR(cents(hz, expected), 0, 0.1);
  EXPECT_EQ(rig.module->core().nodes().playerA->missedSegmentFrames(), 0u);
}

// Two tracks at offsets 0 and 0.5 s, rate 0.75, +200 cents, a loop from 1 to
// 3 s: every burst sounds where the anchor in force places it, and each
// wrap's first burst (timeline 1.0 s) is the seam.
TEST(Transport, LoopSeamsLandOnTheirSamples) {
  ModuleRig rig(kEngineRate, true);
  const std::string bursts = writeBursts("bursts", kEngineRate, 4, 0.25);
  loadPlayerTrack(rig, 0, bursts);
  loadPlayerTrack(rig, 1, bursts);
  rig.call("setTrackOffset", {nm::Value(1.0), nm::Value(0.5)});
  rig.call("setPlayerRate", {nm::Value(0.75)});
  rig.call("setPitchCents", {nm::Value(50.0)});
  rig.call("setPitchSemitones", {nm::Value(1.5)});
  rig.call("setLoop", {nm::Value(1.0), nm::Value(3.0), nm::Value(true)});
  rig.call("playTransport");
  rig.runState();
  std::vector<TransportSnapshot> anchors{rig.module->transport().snapshot()};
  playStreamed(rig, 7500, [&] {
    const auto s = rig.module->transport().snapshot();
    if (s.startHost != anchors.back().startHost) anchors.push_back(s);
  });
  ASSERT_EQ(anchors.size(), 3u);  // the start and two wraps

  std::vector<double> expected;
  for (size_t k = 0; k < anchors.size(); ++k) {
    const double from = frameOf(anchors[k].startHost);
    const double until = k + 1 < anchors.size() ? frameOf(anchors[k + 1].startHost) - 0.02 * kEngineRate
                                                : static_cast<double>(rig.output.size());
    // The burst at the loop end itself is cut by the wrap, wholly or partly.
    for (double t = anchors[k].seekSec; t < 3.0 - 1e-9; t += 0.25) {
      const double at = from + (t - anchors[k].seekSec) / 0.75 * kEngineRate;
      if (at < until) expected.push_back(at);
    }
  }
  auto found = onsets(rig.output, 0.02f, 1000);
  for (size_t k = 1; k < anchors.size(); ++k) {
    const double seam = frameOf(anchors[k].startHost);
    std::erase_if(found, [&](int64_t f) { return f > seam - 0.06 * kEngineRate && f < seam - 0.005 * kEngineRate; });
  }
  ASSERT_EQ(found.size(), expected.size());
  double worst = 0;
  for (size_t i = 0; i < found.size(); ++i) worst = std::max(worst, std::fabs(found[i] - expected[i]));
  std::printf("%zu bursts, worst error %.0f frames (%.2f ms)\n", found.size(), worst, worst / kEngineRate * 1000);
  EXPECT_LE(worst, 0.012 * kEngineRate);  // the stretcher's own transient smear
  // The wrap cuts the old audio at once; the new segment's first frame is
  // the first sound after the 20 ms lead.
  for (size_t k = 1; k < anchors.size(); ++k) {
    const double seam = frameOf(anchors[k].startHost);
    const auto from = rig.output.begin() + static_cast<int64_t>(seam - 0.015 * kEngineRate);
    const auto first = std::find_if(from, rig.output.end(), [](float x) { return std::fabs(x) > 1e-4f; });
    const auto at = static_cast<double>(first - rig.output.begin());
    std::printf("seam %zu expected at frame %.0f, first sound at %.0f\n", k, seam, at);
    EXPECT_NEAR(at, seam, 1);
  }

  // Reported positions run at 0.75 of real time and wrap to the loop start.
  const auto events = rig.host->take("onTransport");
  int wraps = 0;
  for (size_t i = 1; i < events.size(); ++i) {
    const double p0 = zvtest::number(events[i - 1].body, "positionSec");
    const double p1 = zvtest::number(events[i].body, "positionSec");
    if (p1 < p0) {
      ++wraps;
      EXPECT_EQ(p1, 1.0);
      EXPECT_GE(p0, 2.95);
    } else if (p0 > 1.0 && events[i].at - events[i - 1].at > 0.03) {
      EXPECT_NEAR((p1 - p0) / (events[i].at - events[i - 1].at), 0.75, 0.2);
    }
  }
  EXPECT_EQ(wraps, 2);
  const double slope = (zvtest::number(events[40].body, "positionSec") - zvtest::number(events[10].body, "positionSec")) /
                       (events[40].at - events[10].at);
  std::printf("positions advance at %.4f of real time\n", slope);
  EXPECT_NEAR(slope, 0.75, 0.01);
}

}  // namespace

namespace {

struct Reported {
  double position;
  double duration;
  bool playing;
};

std::vector<Reported> transportEvents(ModuleRig& rig) {
  rig.main->runDue();
  std::vector<Reported> out;
  for (const auto& e : rig.host->take("onTransport")) {
    out.push_back({zvtest::number(e.body, "positionSec"), zvtest::number(e.body, "durationSec"),
                   zvtest::flag(e.body, "isPlaying")});
  }
  rig.host->events.clear();
  return out;
}

TEST(Transport, EventsLoadsAndTheGraphGuard) {
  ModuleRig rig(kEngineRate);
  rig.call("pauseTransport");
  rig.runState();
  EXPECT_TRUE(transportEvents(rig).empty());  // pause while stopped says nothing
  rig.call("stopTransport");
  rig.runState();
  auto events = transportEvents(rig);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].position, 0);

  const std::string tone = writeTone("two-seconds", kEngineRate, 2, 440);
  EXPECT_EQ(loadPlayerTrack(rig, 0, "/nonexistent/track.wav"), 0.0);
  EXPECT_NEAR(loadPlayerTrack(rig, 0, tone), 2.0, 1e-9);
  EXPECT_TRUE(transportEvents(rig).empty());  // a load rewinds without an event
  const struct {
    double seek, reported;
  } seeks[] = {{0.5, 0.5}, {5, 2.0}, {-1, 0}, {std::nan(""), 0}};
  for (const auto& s : seeks) {
    rig.call("seekTransport", {nm::Value(s.seek)});
    rig.runState();
    events = transportEvents(rig);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].position, s.reported) << s.seek;
    EXPECT_EQ(events[0].duration, 2.0);
  }

  // Both connection attempts raise (the unit has left the engine): the slot
  // keeps its file, and the next load connects again.
  const std::string stereo = writeWav("stereo", kEngineRate, 2, 1, [](int64_t, int) { return 0.1f; });
  rig.module->core().engine().detach(*rig.module->core().nodes().timePitchA);
  EXPECT_EQ(loadPlayerTrack(rig, 0, stereo), 0.0);
  EXPECT_FALSE(state(rig.module->transport()).connFmtA.has_value());
  EXPECT_NEAR(state(rig.module->transport()).fileADur, 2.0, 1e-9);
  rig.module->core().engine().attach(rig.module->core().nodes().timePitchA);
  EXPECT_NEAR(loadPlayerTrack(rig, 0, tone), 2.0, 1e-9);
  EXPECT_EQ(rig.module->core().engine().outputConnectionFormat(*rig.module->core().nodes().playerA),
            audio::AudioFormat::mono(kEngineRate));

  // The end of the timeline without a loop stops at 0 with one event.
  rig.call("playTransport");
  rig.runState();
  playStreamed(rig, 2300);
  events = transportEvents(rig);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().position, 0);
  EXPECT_FALSE(events.back().playing);
  EXPECT_FALSE(rig.module->transport().snapshot().playing);
  EXPECT_FALSE(rig.module->core().engine().isRunning());
}

}  // namespace
