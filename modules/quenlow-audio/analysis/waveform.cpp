/*
 * Reads a file block by block and keeps, for each bucket, the largest absolute sample of channel
 * 0. It then divides every bucket by the loudest one seen. Each bucket spans length / n frames,
 * and the last bucket also takes the remainder.
 */
#include "modules/quenlow-audio/analysis/waveform.h"

#include <algorithm>
#include <cmath>

#include "audio/files/audio_file_reader.h"
#include "audio/pcm_buffer.h"
#include "modules/quenlow-audio/zv_numbers.h"

namespace {

constexpr int64_t kMaxBuckets = 2000;
constexpr uint32_t kBlockFrames = 131072;
// The divisor's floor: silence stays all zeros instead of dividing by zero.
constexpr float kQuietestTop = 0.0001f;

float largestMagnitude(const float* x, int64_t frames) {
  float m = 0;
  for (int64_t i = 0; i < frames; ++i) m = std::max(m, std::abs(x[i]));
  return m;
}

}  // namespace

std::vector<double> waveformEnvelope(audio::AudioFileReader& reader, int64_t buckets) {
  const int64_t length = reader.length();
  if (length <= 0) return {};
  const auto block = audio::PCMBuffer::make(reader.processingFormat(), kBlockFrames);
  if (!block) return {};
  const int64_t n = zvClampInt(buckets, 1, kMaxBuckets);
  // With length 10005 and 2000 buckets, each = 5 and the last bucket covers frames 9995…10004.
  // With length 10, each = 1, so only buckets 0…9 get frames and the rest stay 0.
  const int64_t each = std::max<int64_t>(length / n, 1);
  std::vector<double> peaks(static_cast<size_t>(n), 0.0);
  float top = kQuietestTop;
  for (int64_t done = 0; done < length;) {
    const int64_t got = reader.read(*block, static_cast<uint32_t>(std::min<int64_t>(kBlockFrames, length - done)));
    // A failed or empty read ends the scan; buckets not reached keep 0.
    if (got <= 0) break;
    const float* x = block->channel(0);
    const int64_t blockEnd = done + got;
    // Runs never cross a bucket's end; the last bucket runs to the file's end.
    for (int64_t t = done; t < blockEnd;) {
      const int64_t b = std::min(t / each, n - 1);
      const int64_t bucketEnd = b == n - 1 ? length : (b + 1) * each;
      const int64_t runEnd = std::min(bucketEnd, blockEnd);
      const float m = largestMagnitude(x + (t - done), runEnd - t);
      peaks[static_cast<size_t>(b)] = std::max(peaks[static_cast<size_t>(b)], static_cast<double>(m));
      top = std::max(top, m);
      t = runEnd;
    }
    done = blockEnd;
  }
  // Because top is at least kQuietestTop, a quiet file's values stay below 1 rather than being
  // scaled up to 1.
  for (double& p : peaks) p /= top;
  return peaks;
}
