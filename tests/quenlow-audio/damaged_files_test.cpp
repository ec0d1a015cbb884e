// Damaged inputs for every parser of outside bytes the audio module drives,
// through the functions JavaScript calls: audio files (WAV, FLAC, MP3, M4A),
// a soundfont, and the JSON texts of the groove pattern and the comping
// chart. For each, 200 seeded mutations of a small valid fixture: every call
// answers or fails cleanly within 10 s, no descriptor stays open and no
// temporary file is left behind. The counts and the slowest call are printed.

#include <gtest/gtest.h>
#include <sndfile.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>

#include "audio/files/m4a_export.h"
#include "modules/quenlow-audio/render/mp3_encoder.h"
#include "modules/quenlow-audio/zv_temp_dir.h"
#include "platform/system_log.h"
#include "tests/quenlow-audio/module_rig.h"
#include "tests/support/mutated_bytes.h"
#include "tests/support/outside_paths.h"
#include "tests/support/sanitizer_slowdown.h"

namespace zvtest {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Each fixture is damaged once per round index, and that index is printed with any failure so the
// round that broke can be named.
constexpr int kRounds = 200;
// One bound serves twice: answerOf waits this long before giving up on a call, and every Tally's
// slowest call must stay under it; with a slowdown factor of 1 it is 10000 ms.
constexpr double kCallLimitMs = 10000 * testsupport::kSanitizerSlowdown;

// A fresh directory per test, removed with everything in it when the fixture goes; `path` is empty
// when mkdtemp fails, which SetUp asserts against.
struct Folder {
  Folder() {
    // mkdtemp rewrites the XXXXXX in place, so the pattern must be a writable array; `path` then
    // copies the rewritten name.
    char pattern[] = "/tmp/arbelune-damaged-XXXXXX";
    path = ::mkdtemp(pattern) ? pattern : "";
  }
  ~Folder() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    fs::remove_all(path, ec);
  }
  // Truncating means a name written again in a later round replaces the earlier bytes rather than
  // appending to them.
  std::string write(const std::string& name, const std::string& bytes) const {
    const std::string file = path + "/" + name;
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
    return file;
  }
  std::string path;
};

// The whole file as raw bytes; an unopenable file gives an empty string, which the callers treat
// as failure.
std::string contentOf(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// A quarter second of a stereo chord, short so that 200 rounds stay quick.
std::vector<float> chord(int rate, int frames) {
  // Interleaved L,R pairs: 11025 frames at 44100 Hz is 0.25 s, or 22050 floats; the left sum peaks
  // at 0.5 at most, so neither channel clips.
  std::vector<float> interleaved(static_cast<size_t>(frames) * 2);
  for (int i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / rate;
    interleaved[2 * i] = static_cast<float>(0.3 * std::sin(2 * M_PI * 220 * t) + 0.2 * std::sin(2 * M_PI * 330 * t));
    interleaved[2 * i + 1] = static_cast<float>(0.3 * std::sin(2 * M_PI * 277 * t));
  }
  return interleaved;
}

// Writes the chord through libsndfile in `format`, then returns the file's bytes; the empty string
// on a failed open is what the test's ASSERT catches.
std::string writeWithSndfile(const std::string& path, int format) {
  SF_INFO info{};
  info.samplerate = 44100;
  info.channels = 2;
  info.format = format;
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  if (!f) return "";
  const auto data = chord(44100, 11025);
  sf_writef_float(f, data.data(), 11025);
  // Closing first puts the finished header on disk before the bytes are read back.
  sf_close(f);
  return contentOf(path);
}

// The encoder takes planar channels, so the interleaved chord is split into left and right; any
// failing step returns the empty string.
std::string writeMp3(const std::string& path) {
  auto encoder = ZVMp3Encoder::create(path, 44100, 2, 192);
  if (!encoder) return "";
  const auto data = chord(44100, 11025);
  std::vector<float> left(11025), right(11025);
  for (size_t i = 0; i < left.size(); ++i) {
    left[i] = data[2 * i];
    right[i] = data[2 * i + 1];
  }
  if (!encoder->encode(left.data(), right.data(), 11025) || !encoder->finish()) return "";
  encoder.reset();
  return contentOf(path);
}

// A soundfont as small as the format allows: one preset, one instrument,
// one looped sine sample, so that damage lands in its structure, not in a
// sea of sample data.
std::string tinySoundFont() {
  // Little-endian writers: u16 puts the low byte first, u32 the low half first; names are
  // NUL-padded to 20 bytes.
  auto u16 = [](std::string& s, uint16_t v) { s += static_cast<char>(v & 0xff), s += static_cast<char>(v >> 8); };
  auto u32 = [&](std::string& s, uint32_t v) { u16(s, v & 0xffff), u16(s, v >> 16); };
  auto name = [](std::string& s, const std::string& n) { s += n, s.append(20 - n.size(), '\0'); };
  // RIFF chunk: id, 32-bit body size, body, and one pad byte when the body is odd; the size
  // excludes the pad, so a 5-byte body makes 4+4+5+1 = 14 bytes.
  auto chunk = [&](const std::string& id, const std::string& body) {
    std::string c = id;
    u32(c, static_cast<uint32_t>(body.size()));
    return c + body + (body.size() % 2 ? std::string(1, '\0') : "");
  };
  auto list = [&](const std::string& type, const std::string& body) { return chunk("LIST", type + body); };

  // The modulator chunks start as ten NUL bytes each, their only record.
  std::string ifil, smpl, phdr, pbag, pmod(10, '\0'), pgen, inst, ibag, imod(10, '\0'), igen, shdr;
  // Version 2.1, major then minor.
  u16(ifil, 2), u16(ifil, 1);
  constexpr uint32_t kSamples = 256;
  // 256 sine samples of period 64 (four cycles) at amplitude 12000, then 46 zeros: 302 samples in
  // all.
  for (uint32_t i = 0; i < kSamples + 46; ++i) {
    const double v = i < kSamples ? 12000 * std::sin(2 * M_PI * i / 64.0) : 0;
    u16(smpl, static_cast<uint16_t>(static_cast<int16_t>(v)));
  }
  // The terminal EOP record points at bag 1, so the Tiny preset owns bag 0 alone.
  name(phdr, "Tiny"), u16(phdr, 0), u16(phdr, 0), u16(phdr, 0), u32(phdr, 0), u32(phdr, 0), u32(phdr, 0);
  name(phdr, "EOP"), u16(phdr, 0), u16(phdr, 0), u16(phdr, 1), u32(phdr, 0), u32(phdr, 0), u32(phdr, 0);
  // Bag records are (generator index, modulator index): the preset zone spans generator 0 up to
  // the terminal bag's 1, one generator.
  u16(pbag, 0), u16(pbag, 0), u16(pbag, 1), u16(pbag, 0);
  u16(pgen, 41), u16(pgen, 0), u16(pgen, 0), u16(pgen, 0);  // instrument 0
  name(inst, "Sine"), u16(inst, 0), name(inst, "EOI"), u16(inst, 1);
  u16(ibag, 0), u16(ibag, 0), u16(ibag, 3), u16(ibag, 0);
  // 127 << 8 stores low key 0 in the first byte and high key 127 in the second.
  u16(igen, 43), u16(igen, 127 << 8);                          // key range 0…127
  u16(igen, 54), u16(igen, 1);                                 // looped
  // The instrument bag ends at generator 3, so this zone holds key range, loop mode and sample id;
  // the zeros after them form the terminal record.
  u16(igen, 53), u16(igen, 0), u16(igen, 0), u16(igen, 0);     // sample 0, then the terminal record
  // Start 0, end 256, loop 64 to 192: two whole periods of the 64-sample sine.
  name(shdr, "Sine"), u32(shdr, 0), u32(shdr, kSamples), u32(shdr, 64), u32(shdr, 192), u32(shdr, 44100);
  shdr += static_cast<char>(69), shdr += '\0', u16(shdr, 0), u16(shdr, 1);
  // 20 name bytes plus 26 zeros make the 46-byte record every shdr entry above also fills (20 +
  // 5×4 + 1+1+2+2).
  name(shdr, "EOS"), shdr.append(26, '\0');

  // Both strings carry their NULs and have even lengths, 8 and 6, so no pad byte follows.
  const std::string info = list("INFO", chunk("ifil", ifil) + chunk("isng", std::string("EMU8000\0", 8)) +
                                            chunk("INAM", std::string("Tiny\0\0", 6)));
  const std::string sdta = list("sdta", chunk("smpl", smpl));
  const std::string pdta = list("pdta", chunk("phdr", phdr) + chunk("pbag", pbag) + chunk("pmod", pmod) +
                                            chunk("pgen", pgen) + chunk("inst", inst) + chunk("ibag", ibag) +
                                            chunk("imod", imod) + chunk("igen", igen) + chunk("shdr", shdr));
  // Form type sfbk, then the three lists in the order INFO, sdta, pdta.
  return chunk("RIFF", "sfbk" + info + sdta + pdta);
}

// What one format's rounds came to.
struct Tally {
  int rounds = 0, answered = 0;
  double worstMs = 0;
  // Called once per timed call, so each call is judged against the limit on its own, not summed
  // with its neighbours.
  void time(Clock::time_point started) {
    worstMs = std::max(worstMs, std::chrono::duration<double, std::milli>(Clock::now() - started).count());
  }
  void print(const char* format) const {
    std::printf("[ figures  ] %-14s %d damaged inputs, %d answered with a result, slowest call %.1f ms\n", format, rounds,
                answered, worstMs);
  }
};

// An asynchronous function's answer; none when it did not settle in time.
std::optional<nm::Value> answerOf(ModuleRig& rig, const std::string& name, nm::Array args) {
  // The lambda holds its own share of the promise, so a settlement arriving after the wait gave up
  // still writes into live state.
  auto settled = std::make_shared<std::promise<nm::Value>>();
  InlineExecutor now;
  nm::invokeAsync(*rig.definition->findFunction(name), args,
                  nm::Promise([settled](nm::Settlement s) { settled->set_value(s.value); }), now);
  auto value = settled->get_future();
  if (value.wait_for(std::chrono::milliseconds(static_cast<int64_t>(kCallLimitMs))) != std::future_status::ready)
    return std::nullopt;
  return value.get();
}

// Temporary files of ours: the writers' ".tmp" files beside an output, anywhere below `folder`.
size_t temporaryFilesIn(const std::string& folder) {
  size_t n = 0;
  std::error_code ec;
  // increment(ec) ends the walk at the first error, so a missing folder counts as 0.
  for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
    n += it->path().filename().string().find(".tmp") != std::string::npos;
  return n;
}

struct DamagedInputs : ::testing::Test {
  void SetUp() override {
    ASSERT_FALSE(folder.path.empty());
    // Refusals and library complaints about the damage are expected; the log stays quiet.
    platform::setSystemLogSink([](std::string_view) {});
  }
  void TearDown() override { platform::setSystemLogSink(nullptr); }

  Folder folder;
  // One mutator for the whole test, fed the round index for each damaged copy.
  testsupport::ByteMutator mutator{20240611};
};

TEST_F(DamagedInputs, AudioFilesOfEveryFormatAnswerOrFailCleanly) {
  const std::string wav = writeWithSndfile(folder.path + "/fixture.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  const std::string flac = writeWithSndfile(folder.path + "/fixture.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
  const std::string mp3 = writeMp3(folder.path + "/fixture.mp3");
  // The M4A is exported from the WAV fixture, so the WAV must be on disk first.
  ASSERT_TRUE(audio::exportAppleM4A(folder.path + "/fixture.wav", folder.path + "/fixture.m4a"));
  const std::string m4a = contentOf(folder.path + "/fixture.m4a");
  ASSERT_FALSE(wav.empty() || flac.empty() || mp3.empty() || m4a.empty());

  ModuleRig rig(0);
  const std::string outputs = folder.path + "/out";
  fs::create_directories(outputs);
  // Baselines are taken after the rig and output folder exist, so only what the rounds leave open
  // is compared.
  const size_t descriptors = testsupport::openDescriptorCount();
  const size_t temporaries = temporaryFilesIn(zvTempDir());
  struct Fixture {
    std::string format, extension, bytes;
  };
  for (const auto& [format, extension, original] :
       {Fixture{"WAV", "wav", wav}, Fixture{"FLAC", "flac", flac}, Fixture{"MP3", "mp3", mp3}, Fixture{"M4A", "m4a", m4a}}) {
    Tally tally;
    for (int round = 0; round < kRounds; ++round) {
      const std::string path = folder.write("damaged." + extension, mutator.damaged(original, round));
      ++tally.rounds;
      // The whole file decoded, then a stretch of it copied into a new file.
      auto started = Clock::now();
      const auto peaks = answerOf(rig, "buildWaveformPeaks", {path, 256});
      tally.time(started);
      started = Clock::now();
      const auto trimmed = answerOf(rig, "trimRecording", {path, outputs + "/trim.wav", 0.02, 0.2});
      tally.time(started);
      // A call still pending could run into the next round's file, so the test stops here rather
      // than continuing.
      ASSERT_TRUE(peaks && trimmed) << format << " round " << round << " did not answer in time";
      // A null answer is a refusal; anything else counts as decoded.
      tally.answered += !peaks->isNull();
    }
    tally.print(format.c_str());
    EXPECT_LT(tally.worstMs, kCallLimitMs) << format;
    // Zero answers across 200 rounds would mean the fixture itself never decodes, making the
    // refusals meaningless.
    EXPECT_GT(tally.answered, 0) << format << ": no damaged file decoded at all, the fixture may be wrong";
    EXPECT_EQ(testsupport::openDescriptorCount(), descriptors) << format;
    EXPECT_EQ(temporaryFilesIn(outputs), 0u) << format;
  }
  // The module's own temporary folder is compared once, after all four formats, against its count
  // before them.
  EXPECT_EQ(temporaryFilesIn(zvTempDir()), temporaries);
}

TEST_F(DamagedInputs, SoundfontsLoadAndPlayOrAreRefused) {
  const std::string original = tinySoundFont();
  ModuleRig rig(48000);
  rig.call("pianoSetup", {folder.write("tiny.sf2", original)});
  rig.runState();
  // Without a working fixture every damaged round would be refused for the wrong reason.
  ASSERT_TRUE(state(rig.module->piano()).pianoLoaded) << "the undamaged fixture must load";
  const size_t descriptors = testsupport::openDescriptorCount();
  Tally tally;
  for (int round = 0; round < kRounds; ++round) {
    // A path of its own each round: the piano keeps a loaded soundfont by path.
    const std::string path = folder.write("damaged-" + std::to_string(round) + ".sf2", mutator.damaged(original, round));
    ++tally.rounds;
    const auto started = Clock::now();
    rig.call("pianoSetup", {path});
    rig.call("pianoNoteOn", {60, 100});
    rig.runState();
    // Each round plays 20 ms with the note held, then 5 ms after teardown, so the loaded data is
    // actually rendered.
    rig.play(20);
    rig.call("pianoTeardown");
    rig.runState();
    rig.play(5);
    tally.time(started);
    tally.answered += state(rig.module->piano()).pianoLoaded;
    // Removing each file keeps 200 damaged soundfonts from piling up in the folder.
    fs::remove(path);
  }
  tally.print("SF2");
  EXPECT_LT(tally.worstMs, kCallLimitMs);
  EXPECT_EQ(testsupport::openDescriptorCount(), descriptors);
}

TEST_F(DamagedInputs, GroovePatternsAndChordChartsParseOrCountAsEmpty) {
  // Even undamaged, the snare row ends with true and the chart's third chord has true among its
  // notes, so non-numeric entries are in play every round.
  const std::string pattern = R"({"kick":[1,0,0.5,0,0.9,0,0,0.3],"snare":[0,0,1,0,0,0,1,true],"hihat":[0.7,0.4,0.7,0.4,0.7,0.4,0.7,0.4]})";
  const std::string chart =
      R"([{"at":0,"notes":[48,55,64]},{"at":1.5,"notes":[50,57,65]},{"at":2,"notes":[52,59,67,true]},{"at":3.25,"notes":[53]}])";
  ModuleRig rig(48000);
  const std::string kick = writeSpikeWav("damaged-kick", 0, 0.9f), snare = writeSpikeWav("damaged-snare", 0, 0.7f),
                    hat = writeSpikeWav("damaged-hat", 0, 0.3f);
  // 240 bpm gives 250 ms a beat; with 4 steps a beat, each 300 ms of play spans 1.2 beats, about
  // 4.8 steps of the pattern.
  rig.call("configure", {nm::Object{{"bpm", 240}, {"beatsPerBar", 2}}});
  rig.call("pianoSetup", {"/usr/share/sounds/sf2/TimGM6mb.sf2"});
  rig.call("start");
  rig.runState();
  // Taken after the metronome and piano are set up, so only descriptors opened during the rounds
  // are compared.
  const size_t descriptors = testsupport::openDescriptorCount();
  Tally groove, comping;
  for (int round = 0; round < kRounds; ++round) {
    auto started = Clock::now();
    rig.call("configureGroove", {nm::Object{{"enabled", true},
                                            {"stepsPerBeat", 4},
                                            {"bars", 2},
                                            {"swingEighth", round % 2 == 0},
                                            {"patternJson", mutator.damaged(pattern, round)},
                                            {"kickLoudPath", kick},
                                            {"kickSoftPath", kick},
                                            {"snarePath", snare},
                                            {"hihatKickPath", hat},
                                            {"hihatSnarePath", hat},
                                            {"hihatAlonePath", hat},
                                            {"hihat16thPath", hat}}});
    rig.runState();
    rig.play(300);
    groove.time(started);
    ++groove.rounds;
    // A round answers when the module kept a non-empty pattern from the damaged text.
    groove.answered += !state(rig.module->groove()).groovePattern.empty();

    started = Clock::now();
    rig.call("compingStart", {mutator.damaged(chart, round), 0, 8});
    rig.runState();
    rig.play(300);
    rig.call("compingStop");
    rig.runState();
    comping.time(started);
    ++comping.rounds;
    // A round answers when the module kept comping events from the damaged chart.
    comping.answered += !state(rig.module->piano()).compingEvents.empty();
  }
  groove.print("groove JSON");
  comping.print("chart JSON");
  EXPECT_LT(std::max(groove.worstMs, comping.worstMs), kCallLimitMs);
  EXPECT_GT(groove.answered, 0);
  EXPECT_GT(comping.answered, 0);
  EXPECT_EQ(testsupport::openDescriptorCount(), descriptors);
}

}  // namespace
}  // namespace zvtest
