/*
 * Render tests build inputs by sampling a signal function at every frame and channel into a float
 * WAV, with sineAt and clicksEvery as the usual signals, and after a render read the output back
 * as samples with decodeAll and clickOnsets, or as a file with probeContainer and fileBytes. Temp
 * paths carry the process id so that test processes running at once do not share files.
 */
#pragma once
// Inputs and inspections for render tests: synthesised files written as
// float WAV, outputs decoded with our own reader, container facts from
// libavformat.

#include <sndfile.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <gtest/gtest.h>

#include "audio/files/audio_file_reader.h"
#include "tests/quenlow-audio/float_wav.h"

namespace zvtest {

inline std::string renderTempPath(const std::string& name) {
  return ::testing::TempDir() + "/zv-render-" + std::to_string(::getpid()) + "-" + name;
}

// Frame i of channel c is signal(i / rate, c).
inline std::string writeFloatWav(const std::string& path, int rate, int channels, double seconds,
                                 const std::function<double(double, int)>& signal) {
  // Frames are rounded, not truncated: 10 s at 44100 gives 441000, and 0 s gives an empty file.
  // Samples are interleaved, channel c of frame i sitting at i × channels + c.
  const auto frames = static_cast<int64_t>(std::llround(seconds * rate));
  std::vector<float> data(static_cast<size_t>(frames * channels));
  for (int64_t i = 0; i < frames; ++i)
    for (int c = 0; c < channels; ++c)
      data[static_cast<size_t>(i * channels + c)] = static_cast<float>(signal(static_cast<double>(i) / rate, c));
  // EXPECT rather than ASSERT, so a failed write is recorded but the path is still returned.
  EXPECT_TRUE(writeWavFrames(path, data, channels, rate)) << path;
  return path;
}

// Frame i of every channel is signal(i / rate).
inline std::string writeFloatWav(const std::string& path, int rate, int channels, double seconds,
                                 const std::function<double(double)>& signal) {
  // The adapter ignores the channel index; it holds signal by reference and is used only within
  // this call.
  return writeFloatWav(path, rate, channels, seconds, [&signal](double t, int) { return signal(t); });
}

inline std::function<double(double)> sineAt(double hz, double amp = 0.5) {
  return [hz, amp](double t) { return amp * std::sin(2 * M_PI * hz * t); };
}

// 20 ms decaying 1 kHz bursts every `period` seconds, the first at 0.
inline std::function<double(double)> clicksEvery(double period) {
  return [period](double t) {
    // fmod gives the time within the period; the burst decays with a 4 ms constant, so at its 20
    // ms end it is near 0.8 × e^−5 ≈ 0.005, far under the 0.1 threshold of clickOnsets.
    const double in = std::fmod(t, period);
    return in < 0.02 ? 0.8 * std::exp(-in / 0.004) * std::sin(2 * M_PI * 1000 * in) : 0.0;
  };
}

struct Decoded {
  audio::AudioFormat format;
  // The reader's stated length, which can differ from the number of samples actually decoded into
  // left and right, as with a file cut short.
  int64_t length = 0;
  std::vector<float> left;
  std::vector<float> right;  // empty for one channel
};

inline Decoded decodeAll(const std::string& path) {
  Decoded d;
  const auto reader = audio::AudioFileReader::open(path);
  // A missing or unreadable file gives an empty Decoded with length 0.
  if (!reader) return d;
  d.format = reader->processingFormat();
  d.length = reader->length();
  auto block = audio::PCMBuffer::make(d.format, 8192);
  for (int64_t got; (got = reader->read(*block, 8192)) > 0;) {
    d.left.insert(d.left.end(), block->channel(0), block->channel(0) + got);
    if (d.format.channels > 1) d.right.insert(d.right.end(), block->channel(1), block->channel(1) + got);
  }
  return d;
}

// Seconds at which a click starts: the first sample above the threshold
// after at least 100 ms without one.
inline std::vector<double> clickOnsets(const std::vector<float>& x, double rate, float threshold = 0.1f) {
  std::vector<double> onsets;
  // Starting far in the past makes the first loud sample an onset. Each loud sample moves last, so
  // the quiet gap, 4410 samples at 44100 Hz, is measured from a burst's final loud sample, not its
  // first.
  int64_t last = -1000000;
  for (size_t i = 0; i < x.size(); ++i) {
    if (std::fabs(x[i]) < threshold) continue;
    if (static_cast<int64_t>(i) - last > static_cast<int64_t>(0.1 * rate)) onsets.push_back(static_cast<double>(i) / rate);
    last = static_cast<int64_t>(i);
  }
  return onsets;
}

struct ContainerFacts {
  std::string format;  // the demuxer's name
  std::string codec;
  int64_t bitRate = 0;
  int bitsPerSample = 0;
  int sampleRate = 0;
  int channels = 0;
};

inline ContainerFacts probeContainer(const std::string& path) {
  ContainerFacts facts;
  AVFormatContext* ctx = nullptr;
  // The file: prefix has libavformat take the path as a local file rather than as another
  // protocol's URL; on failure the facts stay empty.
  if (avformat_open_input(&ctx, ("file:" + path).c_str(), nullptr, nullptr) < 0) return facts;
  if (avformat_find_stream_info(ctx, nullptr) >= 0 && ctx->nb_streams > 0) {
    const AVCodecParameters* p = ctx->streams[0]->codecpar;
    facts.format = ctx->iformat->name;
    facts.codec = avcodec_get_name(p->codec_id);
    facts.bitRate = p->bit_rate;
    // Prefers the raw sample size and falls back to the coded size when it is zero.
    facts.bitsPerSample = p->bits_per_raw_sample > 0 ? p->bits_per_raw_sample : p->bits_per_coded_sample;
    facts.sampleRate = p->sample_rate;
    facts.channels = p->ch_layout.nb_channels;
  }
  // Closed whether or not stream info was found.
  avformat_close_input(&ctx);
  return facts;
}

inline std::string fileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace zvtest
