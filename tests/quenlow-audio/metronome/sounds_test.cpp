// The synthesized sounds, the user's click samples and the buffer copies.

#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

#include <cmath>
#include <fstream>

#include "modules/quenlow-audio/core/sound_buffers.h"
#include "tests/quenlow-audio/module_rig.h"

namespace zvtest {
namespace {

using audio::AudioFormat;
using audio::PCMBuffer;
using Buffer = QuenlowAudioModule::Buffer;

std::string tempPath(const std::string& name) {
  // The process id keeps the temporary files of parallel test runs apart.
  return ::testing::TempDir() + "/zv-sounds-" + std::to_string(::getpid()) + "-" + name;
}

// Writes `frames` frames of a ramp per channel (channel c scaled by c + 1).
std::string writeWav(const std::string& name, int rate, int channels, int frames) {
  const std::string path = tempPath(name);
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = channels;
  info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  std::vector<float> data(static_cast<size_t>(frames) * channels);
  for (int i = 0; i < frames; ++i) {
    // Channel c is (c + 1) · 0.3 · sin(0.01 i), so a read of channel 0 can be told apart from a
    // channel mix.
    for (int c = 0; c < channels; ++c) data[static_cast<size_t>(i) * channels + c] = (c + 1) * 0.3f * std::sin(i * 0.01f);
  }
  sf_writef_float(f, data.data(), frames);
  sf_close(f);
  return path;
}

// Sample i holds the value i, so an interpolated read gives back the fractional source position it
// came from.
Buffer ramp(uint32_t n) {
  auto b = PCMBuffer::make(AudioFormat::mono(48000), n);
  for (uint32_t i = 0; i < n; ++i) b->channel(0)[i] = static_cast<float>(i);
  b->setFrameLength(n);
  return b;
}

TEST(Sounds, SynthesizedFrameCountsAndShape) {
  struct Row {
    double rate;
    uint32_t click, bell;
  };
  // The counts scale with the rate: 1411/44100 and 1536/48000 are both about 32 ms for a click,
  // and 33600/48000 is 0.7 s for the bell.
  for (const Row row : {Row{44100, 1411, 30869}, Row{48000, 1536, 33600}}) {
    ModuleRig rig(row.rate);
    ASSERT_EQ(rig.module->core().engineRate(), row.rate);
    const auto m = soundsState(rig.module->metronome());
    for (const auto& click : {m.clickNormal, m.clickAccent, m.clickStrong, m.clickSub}) {
      ASSERT_TRUE(click);
      EXPECT_EQ((*click)->frameLength(), row.click);
      // Each click starts at zero, and its peak magnitude stays within 1.
      EXPECT_EQ((*click)->channel(0)[0], 0.0f);
      const float* x = (*click)->channel(0);
      EXPECT_LE(*std::max_element(x, x + row.click, [](float a, float b) { return std::abs(a) < std::abs(b); }), 1.0f);
    }
    EXPECT_EQ((*m.bellBuffer)->frameLength(), row.bell);
    EXPECT_EQ((*state(rig.module->core()).silentBuffer)->frameLength(), static_cast<uint32_t>(row.rate / 2));
    // The bell is the same every time; the clicks carry fresh noise.
    const auto bell = *m.sounds.makeBell();
    EXPECT_TRUE(std::equal(bell->channel(0), bell->channel(0) + row.bell, (*m.bellBuffer)->channel(0)));
    const auto again = *m.sounds.makeClick(1050, 0.007, 0.92);
    EXPECT_FALSE(std::equal(again->channel(0), again->channel(0) + row.click, (*m.clickNormal)->channel(0)));
  }
}

TEST(Sounds, PitchedAndScaledCopies) {
  // Length is source frames / ratio: 1000/1.4 gives 714. For a ratio of 0.005 it comes out at
  // 100000, not 200000.
  EXPECT_EQ(pitchedCopy(ramp(1000), 1.4, 1.0f)->frameLength(), 714u);
  EXPECT_EQ(pitchedCopy(ramp(1000), 0.005, 1.0f)->frameLength(), 100000u);
  const auto source = ramp(10);
  const auto held = pitchedCopy(source, 0.5, 2.0f);
  // At ratio 0.5, output frame 3 reads source position 1.5. Frame 19 reads position 9.5, past the
  // last frame 9, which is held. Gain 2 scales both.
  EXPECT_FLOAT_EQ(held->channel(0)[3], 2.0f * 1.5f);  // halfway between frames 1 and 2
  EXPECT_FLOAT_EQ(held->channel(0)[19], 2.0f * 9.0f);  // past the end the last frame is held
  const auto empty = ramp(0);
  // An empty source comes back as the same buffer.
  EXPECT_EQ(pitchedCopy(empty, 1.4, 1.0f), empty);
  const auto silent = scaledCopy(ramp(5), 0.0f);
  ASSERT_EQ(silent->frameLength(), 5u);
  for (uint32_t i = 0; i < 5; ++i) EXPECT_EQ(silent->channel(0)[i], 0.0f);
}

TEST(Sounds, LoadAndConvertRows) {
  ModuleRig rig(48000);
  const auto loadAndConvert = [&](const std::string& path) {
    return ::loadAndConvert(path, rig.module->core().engineRate());
  };
  const auto mono = writeWav("mono48.wav", 48000, 1, 4800);
  const auto stereo = writeWav("stereo44.wav", 44100, 2, 44100);
  const auto empty = writeWav("empty.wav", 48000, 1, 0);
  const std::string garbage = tempPath("garbage.wav");
  std::ofstream(garbage) << "this is not audio";

  const auto asRead = loadAndConvert(mono);
  ASSERT_TRUE(asRead);
  EXPECT_EQ((*asRead)->frameLength(), 4800u);
  EXPECT_FLOAT_EQ((*asRead)->channel(0)[100], 0.3f * std::sin(100 * 0.01f));

  const auto converted = loadAndConvert(stereo);
  ASSERT_TRUE(converted);
  EXPECT_EQ((*converted)->format(), AudioFormat::mono(48000));
  // 44.1 kHz stereo is converted to 48 kHz mono. One second of input is about 48000 frames, and
  // frame 4800 corresponds to input frame 4410.
  EXPECT_NEAR(static_cast<double>((*converted)->frameLength()), 48000.0, 64);
  EXPECT_NEAR((*converted)->channel(0)[4800], 0.3f * std::sin(4410 * 0.01f), 0.01);  // channel 0, not a mix

  // A missing file, a file with no frames and a non-audio file all return an empty result.
  for (const auto& path : {tempPath("missing.wav"), empty, garbage}) EXPECT_FALSE(loadAndConvert(path)) << path;
}

TEST(Sounds, LoadSoundRows) {
  ModuleRig rig(48000);
  const auto m = soundsState(rig.module->metronome());
  const auto loadSound = [&](const std::string& click, const std::string& accent) {
    m.sounds.loadSound(click, accent, rig.module->metronome().settings().subVolume);
  };
  const auto click = writeWav("click.wav", 48000, 1, 1000);
  const auto accent = writeWav("accent.wav", 48000, 1, 500);

  // With no click path nothing is loaded. The subdivision buffer is then rebuilt from the
  // synthesized normal click.
  loadSound("", accent);  // no click: the accent is ignored
  EXPECT_FALSE(m.baseSample || m.loadedNormal || m.loadedAccent || m.loadedStrong);
  EXPECT_EQ(m.subBuffer.value()->frameLength(), m.clickNormal.value()->frameLength());

  loadSound(click, "");
  ASSERT_TRUE(m.baseSample);
  EXPECT_EQ((*m.loadedNormal)->frameLength(), 1000u);
  // The accent and strong copies are the click pitched up by 1.18 and 1.4: 847 and 714 frames.
  EXPECT_EQ((*m.loadedAccent)->frameLength(), static_cast<uint32_t>(1000 / 1.18));
  EXPECT_EQ((*m.loadedStrong)->frameLength(), static_cast<uint32_t>(1000 / 1.4));
  const float base = (*m.baseSample)->channel(0)[0 + 7];
  EXPECT_FLOAT_EQ((*m.loadedNormal)->channel(0)[7], 0.88f * base);
  // The normal copy is the base scaled by 0.88, and the sub copy by 0.5 × 0.88.
  EXPECT_FLOAT_EQ((*m.subBuffer)->channel(0)[7], base * static_cast<float>(0.5 * 0.88));

  loadSound(click, accent);
  EXPECT_EQ(*m.loadedNormal, *m.baseSample);  // the decoded click itself
  // A given accent file becomes the strong sound as decoded, and the accent sound is that file at
  // 0.9.
  EXPECT_EQ((*m.loadedStrong)->frameLength(), 500u);
  EXPECT_FLOAT_EQ((*m.loadedAccent)->channel(0)[9], 0.9f * (*m.loadedStrong)->channel(0)[9]);

  loadSound(click, tempPath("missing-accent.wav"));
  // An accent file that fails to load falls back to the pitched copy of the click.
  EXPECT_EQ((*m.loadedStrong)->frameLength(), static_cast<uint32_t>(1000 / 1.4));
}

TEST(Sounds, ClickChoice) {
  ModuleRig rig(48000);
  const auto m = soundsState(rig.module->metronome());
  // Levels 0 and 1 give the normal click, 2 the accent and 3 the strong one. Any subdivision tick
  // takes subBuffer, whatever its level.
  EXPECT_EQ(*m.sounds.clickBuffer(1, false), *m.clickNormal);
  EXPECT_EQ(*m.sounds.clickBuffer(0, false), *m.clickNormal);
  EXPECT_EQ(*m.sounds.clickBuffer(2, false), *m.clickAccent);
  EXPECT_EQ(*m.sounds.clickBuffer(3, false), *m.clickStrong);
  EXPECT_EQ(*m.sounds.clickBuffer(3, true), *m.subBuffer);
  m.subBuffer.reset();
  // Without subBuffer, a subdivision tick falls back to the synthesized sub click.
  EXPECT_EQ(*m.sounds.clickBuffer(1, true), *m.clickSub);
  m.sounds.loadSound(writeWav("c2.wav", 48000, 1, 300), "", rig.module->metronome().settings().subVolume);
  // Once a click sample is loaded, its copies replace the synthesized clicks.
  EXPECT_EQ(*m.sounds.clickBuffer(2, false), *m.loadedAccent);
  m.clickNormal.reset();
  m.loadedNormal.reset();
  // With neither a loaded nor a synthesized normal click there is no buffer to return.
  EXPECT_FALSE(m.sounds.clickBuffer(1, false));
}

}  // namespace
}  // namespace zvtest
