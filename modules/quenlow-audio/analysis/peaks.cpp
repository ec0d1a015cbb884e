#include "modules/quenlow-audio/analysis/peaks.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>

#include "audio/files/audio_file_reader.h"
#include "audio/pcm_buffer.h"
#include "modules/quenlow-audio/zv_numbers.h"

namespace {

constexpr int64_t kMinSamplesPerBin = 64;
constexpr int64_t kMaxSamplesPerBin = 8192;
constexpr int64_t kBinsPerBlock = 256;
constexpr size_t kBytesPerBin = 6;

void appendLittleEndian(std::string& out, int16_t v) {
  const auto u = static_cast<uint16_t>(v);
  out += static_cast<char>(u & 0xff);
  out += static_cast<char>(u >> 8);
}

// Float accumulation, as the bins' values have always been computed, in
// eight interleaved lanes so that the compiler can keep them in one vector
// register each (a single running sum would be a chain of dependent adds).
// The lanes change the sum's rounding order only: a bin's RMS can move by
// the last bit of a float, never by a step of the 16-bit field it lands in
// but at a knife edge.
constexpr size_t kLanes = 8;

void appendBin(std::string& out, const float* x, size_t frames) {
  float lo[kLanes], hi[kLanes], squares[kLanes];
  std::fill_n(lo, kLanes, x[0]);
  std::fill_n(hi, kLanes, x[0]);
  std::fill_n(squares, kLanes, 0.0f);
  const size_t whole = frames - frames % kLanes;
  for (size_t i = 0; i < whole; i += kLanes) {
    for (size_t l = 0; l < kLanes; ++l) {
      lo[l] = std::min(lo[l], x[i + l]);
      hi[l] = std::max(hi[l], x[i + l]);
      squares[l] += x[i + l] * x[i + l];
    }
  }
  for (size_t i = whole; i < frames; ++i) {
    lo[0] = std::min(lo[0], x[i]);
    hi[0] = std::max(hi[0], x[i]);
    squares[0] += x[i] * x[i];
  }
  float binLo = lo[0], binHi = hi[0], sum = 0;
  for (size_t l = 0; l < kLanes; ++l) {
    binLo = std::min(binLo, lo[l]);
    binHi = std::max(binHi, hi[l]);
    sum += squares[l];
  }
  const float rms = std::sqrt(sum / static_cast<float>(frames));
  appendLittleEndian(out, scalePeak(binLo));
  appendLittleEndian(out, scalePeak(binHi));
  appendLittleEndian(out, scalePeak(rms));
}

}  // namespace

int16_t scalePeak(float v) {
  if (!(v < 1.0f)) return 32767;  // also NaN
  return static_cast<int16_t>(std::lround(std::max(v, -1.0f) * 32767.0f));
}

std::optional<WaveformPeaks> buildWaveformPeaks(audio::AudioFileReader& reader, int64_t samplesPerBin) {
  const int64_t length = reader.length();
  if (length <= 0) return std::nullopt;
  WaveformPeaks peaks;
  peaks.sampleRate = reader.processingFormat().sampleRate;
  peaks.samplesPerBin = zvClampInt(samplesPerBin, kMinSamplesPerBin, kMaxSamplesPerBin);
  peaks.length = length;
  const int64_t spb = peaks.samplesPerBin;
  peaks.bins = length / spb + (length % spb != 0 ? 1 : 0);  // (length + spb − 1) div spb without overflow
  const auto block = audio::PCMBuffer::make(reader.processingFormat(), static_cast<uint32_t>(kBinsPerBlock * spb));
  if (!block) return std::nullopt;
  // A corrupt header can claim any length: a reservation that cannot be had
  // is the same failure as a buffer that cannot be made.
  if (static_cast<uint64_t>(peaks.bins) > std::numeric_limits<size_t>::max() / kBytesPerBin) return std::nullopt;
  try {
    peaks.bytes.reserve(static_cast<size_t>(peaks.bins) * kBytesPerBin);
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  } catch (const std::length_error&) {
    return std::nullopt;
  }
  for (int64_t done = 0; done < length;) {
    const auto want = static_cast<uint32_t>(std::min<int64_t>(block->frameCapacity(), length - done));
    const int64_t got = reader.read(*block, want);
    if (got <= 0) break;
    const float* x = block->channel(0);
    for (int64_t at = 0; at < got; at += spb) appendBin(peaks.bytes, x + at, static_cast<size_t>(std::min(spb, got - at)));
    done += got;
  }
  return peaks;
}
