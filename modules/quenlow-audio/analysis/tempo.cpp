/*
 * Estimates tempo from the middle of a file. detectTempo picks an excerpt of at most 60 seconds
 * centred in the file and mixes it to mono. estimateTempo smooths its spectral flux into an onset
 * envelope and autocorrelates that over a lag range. The refined lag becomes beats per minute, and
 * confidence is the lag's prominence scaled by the envelope's mean relative to the flux's mean.
 */
#include "modules/quenlow-audio/analysis/tempo.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

#include "audio/files/audio_file_reader.h"
#include "audio/files/mono_mix.h"
#include "modules/quenlow-audio/analysis/tempo_envelope.h"
#include "modules/quenlow-audio/analysis/tempo_lag.h"

namespace {

constexpr double kExcerptSeconds = 60;
constexpr size_t kFewestFrames = 8192;
constexpr double kHop = 512;

// `count` frames from `start`, channels summed in order and scaled by
// 1 ÷ channel count, block by block so only the mono excerpt is held.
std::optional<std::vector<float>> monoExcerpt(audio::AudioFileReader& reader, int64_t start, uint32_t count) {
  // A failed seek gives none rather than an excerpt from the wrong place.
  if (!reader.seek(start)) return std::nullopt;
  return audio::readMonoMix(reader, count);
}

float mean(const std::vector<float>& v) {
  // Zero for an empty vector, which makes the strength below 0.
  return v.empty() ? 0.0f : std::accumulate(v.begin(), v.end(), 0.0f) / static_cast<float>(v.size());
}

}  // namespace

std::optional<TempoEstimate> estimateTempo(const std::vector<float>& mono, double sampleRate) {
  if (mono.size() <= kFewestFrames || !(sampleRate > 0)) return std::nullopt;
  const auto flux = spectralFlux(mono);
  if (!flux) return std::nullopt;
  // Envelope frames per second at a 512-sample hop: 44100 Hz gives about 86.13.
  const double fps = sampleRate / kHop;
  // At least about 4 s of envelope.
  if (std::trunc(4 * fps) >= static_cast<double>(flux->size())) return std::nullopt;
  // Half a second of envelope, and at least one frame: 43 frames at 44100 Hz.
  const auto window = static_cast<size_t>(std::max(std::trunc(0.5 * fps), 1.0));
  const std::vector<float> q = onsetEnvelope(*flux, window);
  // About 246 down to 50 beats per minute.
  const LagRange range{static_cast<size_t>(std::max(std::trunc(0.25 * fps), 2.0)),
                       std::min(q.size() / 2, static_cast<size_t>(std::trunc(1.2 * fps)))};
  // At 44100 Hz the range runs from lag 21 (about 246 bpm) to 103 (about 50 bpm), unless half the
  // envelope is shorter. When the end is no more than four lags past the start, there is too
  // little to choose from.
  if (range.minLag + 4 >= range.end) return std::nullopt;
  const auto acf = autocorrelation(q, range);
  if (!acf) return std::nullopt;
  const double lag = refineLag(*acf, chooseLag(*acf, range, fps), range);
  // Mean envelope over mean flux, divided by 0.15 and clamped to 0…1, so any ratio of 0.15 or more
  // counts fully. The 1e-9 floor avoids dividing by zero when the flux mean is zero.
  const double strength =
      std::clamp(static_cast<double>(mean(q)) / std::max(static_cast<double>(mean(*flux)), 1e-9) / 0.15, 0.0, 1.0);
  // For example, lag 43 at 86.13 frames per second gives 60 × 86.13 ÷ 43 ≈ 120.2 bpm.
  return TempoEstimate{60.0 * fps / lag, lagProminence(*acf, lag, range) * strength};
}

std::optional<TempoEstimate> detectTempo(audio::AudioFileReader& reader) {
  const int64_t length = reader.length();
  const double rate = reader.processingFormat().sampleRate;
  // A rate that is not a positive number would make the excerpt's bounds meaningless.
  if (length <= 0 || !(rate > 0) || !std::isfinite(rate)) return std::nullopt;
  const double duration = static_cast<double>(length) / rate;
  const double span = std::min(duration, kExcerptSeconds);
  // For a 180 s file at 44100 Hz, the span is 60 s and the excerpt starts at 60 s, frame
  // 2,646,000, with a count of 2,646,000.
  const double start = rate * std::max((duration - span) * 0.5, 0.0);
  const double count = std::trunc(rate * span);
  // The count must fit the 32-bit frame count that monoExcerpt takes.
  if (count > std::numeric_limits<uint32_t>::max()) return std::nullopt;
  const auto mono = monoExcerpt(reader, static_cast<int64_t>(start), static_cast<uint32_t>(count));
  if (!mono) return std::nullopt;
  return estimateTempo(*mono, rate);
}
