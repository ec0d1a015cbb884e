/*
 * Tests AudioConverter in three ways. A parameterised case converts one second of signal, in which
 * each channel carries its own tone, between sample rates and channel counts, then checks the
 * output length and each output channel's content. A streaming test feeds the same signal in
 * uneven pieces and compares the result with one convert() call. A last test covers refused
 * formats, undersized or mismatched output buffers, and empty input. The tone function builds the
 * input and, evaluated at the target rate, also gives the expected output.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "audio/dsp/audio_converter.h"

namespace audio {
namespace {

// One second at 44100 Hz, and the input length in every parameterised case.
constexpr uint32_t kFrames = 44100;
// One frequency per channel, indexed by channel, so tones() can fill at most four channels; every
// frequency stays below the 11025 Hz Nyquist limit of the 22050 Hz case.
constexpr double kFrequencies[] = {440, 1000, 1500, 2500};

// Frame may be fractional and rate is a parameter, so the same formula gives the ideal output at
// the target rate: frame i at 48000 Hz is time i/48000 s.
double tone(uint32_t channel, double frame, double rate) {
  return 0.5 * std::sin(2 * M_PI * kFrequencies[channel] * frame / rate);
}

// Channel c carries its own tone, so the output shows which input channel
// each output channel came from.
std::shared_ptr<PCMBuffer> tones(AudioFormat format, uint32_t frames) {
  auto buffer = PCMBuffer::make(format, frames);
  for (uint32_t c = 0; c < format.channels; ++c)
    for (uint32_t i = 0; i < frames; ++i) buffer->channel(c)[i] = static_cast<float>(tone(c, i, format.sampleRate));
  buffer->setFrameLength(frames);
  return buffer;
}

struct ConversionCase {
  AudioFormat from, to;
};

// Lets gtest print a case as "44100x2 -> 48000x1" in failure messages.
void PrintTo(const ConversionCase& c, std::ostream* os) {
  *os << c.from.sampleRate << "x" << c.from.channels << " -> " << c.to.sampleRate << "x" << c.to.channels;
}

class Conversions : public ::testing::TestWithParam<ConversionCase> {};

TEST_P(Conversions, LengthFollowsTheRatioAndChannelsMapAsDocumented) {
  const auto [from, to] = GetParam();
  auto converter = AudioConverter::make(from, to);
  ASSERT_NE(converter, nullptr);
  auto in = tones(from, kFrames);
  auto out = converter->convert(*in);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out->format(), to);

  const bool sameRate = from.sampleRate == to.sampleRate;
  // Expected length at the new rate, e.g. 44100 × 48000 / 44100 = 48000 frames for the first case,
  // and 44100 × 22050 / 44100 = 22050 for the four-channel case.
  const double expected = kFrames * to.sampleRate / from.sampleRate;
  if (sameRate) {
    EXPECT_EQ(out->frameLength(), kFrames);
  } else {
    // The flushed tail completes the signal: libsoxr releases ratio × input.
    EXPECT_NEAR(out->frameLength(), expected, 1);
  }
  for (uint32_t c = 0; c < to.channels; ++c) {
    // An output channel the source lacks is expected to repeat input channel 0 (mono → stereo:
    // both carry 440 Hz), and surplus input channels are dropped without mixing (stereo → mono
    // keeps only the 440 Hz tone).
    const uint32_t source = c < from.channels ? c : 0;
    if (sameRate) {
      // At equal rates the channel copy must be bit-exact, not merely close.
      EXPECT_EQ(std::vector<float>(out->channel(c), out->channel(c) + kFrames),
                std::vector<float>(in->channel(source), in->channel(source) + kFrames))
          << "channel " << c;
      continue;
    }
    // Away from the edges a high-quality resampler reproduces the tone,
    // in phase (its delay compensated).
    double worst = 0;
    // The first and last 1000 output frames are skipped, where filter start-up and the flushed
    // tail are not held to the ideal tone.
    for (uint32_t i = 1000; i + 1000 < out->frameLength(); ++i)
      worst = std::max(worst, std::abs(out->channel(c)[i] - tone(source, i, to.sampleRate)));
    EXPECT_LT(worst, 1e-3) << "channel " << c;
  }
}

INSTANTIATE_TEST_SUITE_P(Converter, Conversions,
                         ::testing::Values(ConversionCase{AudioFormat::stereo(44100), AudioFormat::mono(48000)},
                                           ConversionCase{AudioFormat::mono(48000), AudioFormat::stereo(44100)},
                                           ConversionCase{AudioFormat{44100, 4}, AudioFormat::stereo(22050)},
                                           ConversionCase{AudioFormat::stereo(44100), AudioFormat::stereo(44100)},
                                           ConversionCase{AudioFormat::mono(44100), AudioFormat::stereo(44100)},
                                           ConversionCase{AudioFormat::stereo(48000), AudioFormat::mono(48000)}),
                         [](const auto& info) {
                           const ConversionCase& c = info.param;
                           // Rates are cast to int so the name reads like 44100x2_to_48000x1;
                           // gtest names may hold only letters, digits and underscores.
                           return std::to_string(int(c.from.sampleRate)) + "x" + std::to_string(c.from.channels) + "_to_" +
                                  std::to_string(int(c.to.sampleRate)) + "x" + std::to_string(c.to.channels);
                         });

// Feeding the signal in uneven pieces and flushing gives what one call does.
TEST(Converter, StreamingMatchesOneShot) {
  const AudioFormat from = AudioFormat::stereo(44100), to = AudioFormat::mono(48000);
  auto in = tones(from, kFrames);
  auto oneShot = AudioConverter::make(from, to)->convert(*in);
  ASSERT_NE(oneShot, nullptr);

  auto converter = AudioConverter::make(from, to);
  std::vector<float> streamed;
  auto piece = PCMBuffer::make(from, 4096);
  // The output buffer is sized once for the largest piece, because process() refuses an output
  // smaller than maxOutputFrames of its input.
  auto out = PCMBuffer::make(to, converter->maxOutputFrames(4096));
  // The sizes cycle from one frame up to the full piece capacity, and the last piece is cut to
  // whatever remains of kFrames.
  const uint32_t sizes[] = {1, 37, 4096, 1000, 513};
  for (uint32_t at = 0, n = 0; at < kFrames; at += piece->frameLength(), ++n) {
    const uint32_t frames = std::min(sizes[n % 5], kFrames - at);
    for (uint32_t c = 0; c < 2; ++c) std::copy_n(in->channel(c) + at, frames, piece->channel(c));
    piece->setFrameLength(frames);
    ASSERT_TRUE(converter->process(*piece, *out));
    // Each process call replaces out's content, so its frames must be appended before the next
    // call.
    streamed.insert(streamed.end(), out->channel(0), out->channel(0) + out->frameLength());
  }
  // Flushing repeats while it fills out to capacity, since a full buffer may leave more tail
  // behind; a shorter result ends the loop.
  do {
    ASSERT_TRUE(converter->flush(*out));
    streamed.insert(streamed.end(), out->channel(0), out->channel(0) + out->frameLength());
  } while (out->frameLength() == out->frameCapacity());

  ASSERT_EQ(streamed.size(), oneShot->frameLength());
  // 1e-6 allows rounding that can differ with block size, whereas a dropped or repeated frame
  // would shift the signal and fail.
  for (size_t i = 0; i < streamed.size(); ++i) ASSERT_NEAR(streamed[i], oneShot->channel(0)[i], 1e-6) << i;
}

TEST(Converter, RefusesMismatchedBuffersAndFormats) {
  // A default AudioFormat as source and a 65-channel target are both refused at construction.
  EXPECT_EQ(AudioConverter::make(AudioFormat{}, AudioFormat::mono(48000)), nullptr);
  EXPECT_EQ(AudioConverter::make(AudioFormat::mono(48000), AudioFormat{48000, 65}), nullptr);

  auto converter = AudioConverter::make(AudioFormat::stereo(44100), AudioFormat::mono(48000));
  // convert refuses input whose format differs from the converter's source, here mono against
  // stereo.
  EXPECT_EQ(converter->convert(*tones(AudioFormat::mono(44100), 100)), nullptr);
  auto in = tones(AudioFormat::stereo(44100), 1000);
  // One frame below maxOutputFrames(1000) is enough for a refusal, so that bound is a hard minimum
  // on output capacity.
  auto small = PCMBuffer::make(AudioFormat::mono(48000), converter->maxOutputFrames(1000) - 1);
  EXPECT_FALSE(converter->process(*in, *small));
  auto wrong = PCMBuffer::make(AudioFormat::stereo(48000), 4096);
  EXPECT_FALSE(converter->process(*in, *wrong));

  // Zero input frames still yield a buffer, just one holding no frames.
  auto empty = converter->convert(*tones(AudioFormat::stereo(44100), 0));
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->frameLength(), 0u);
}

}  // namespace
}  // namespace audio
