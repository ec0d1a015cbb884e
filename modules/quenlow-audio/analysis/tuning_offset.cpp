/*
 * Estimates a recording's tuning from the spectral peaks of the whole file. collectSpectralPeaks
 * transforms windowed 4096-sample frames into power spectra. addFramePeaks records each frame's
 * local maxima between 100 and 5000 Hz, moving each by a parabolic offset. circularCents keeps the
 * peaks at or above the median magnitude and turns each one's distance from the nearest semitone
 * into an angle. It then takes the magnitude-weighted mean direction of those angles.
 * detectTuningOffset reads the file as mono and runs the two in that order.
 */
#include "modules/quenlow-audio/analysis/tuning_offset.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "audio/dsp/hann_window.h"
#include "audio/dsp/real_fft.h"
#include "audio/files/audio_file_reader.h"
#include "audio/files/mono_mix.h"

namespace {

constexpr size_t kFrame = 4096;
constexpr size_t kHalf = kFrame / 2;
// Files longer than this many frames are refused by detectTuningOffset.
constexpr int64_t kMaxFrames = std::numeric_limits<uint32_t>::max();
constexpr size_t kFewestPeaks = 20;
constexpr size_t kReservedPeaks = 48000;
constexpr double kTwoPi = 6.283185307179586;

// Power in the scale of a packed real FFT (twice the plain transform), with
// the DC and Nyquist terms sharing bin 0 as they do there.
void powerSpectrum(const std::complex<float>* X, std::vector<float>& power) {
  power[0] = 4.0f * (std::norm(X[0]) + std::norm(X[kHalf]));
  for (size_t k = 1; k < kHalf; ++k) power[k] = 4.0f * std::norm(X[k]);
}

float decibels(float p) { return 10.0f * std::log10(p + 1e-12f); }

// The peak's offset from bin k, −0.5…0.5, from the parabola through three decibel values.
float parabolicOffset(float before, float at, float after) {
  const float a = decibels(before), b = decibels(at), c = decibels(after);
  const float den = a - 2.0f * b + c;
  if (std::abs(den) <= 1e-12f) return 0.0f;
  return std::clamp(0.5f * (a - c) / den, -0.5f, 0.5f);
}

void addFramePeaks(const std::vector<float>& power, size_t lo, size_t hi, double sampleRate,
                   std::vector<SpectralPeak>& peaks) {
  const float maxP = *std::max_element(power.begin() + static_cast<std::ptrdiff_t>(lo),
                                       power.begin() + static_cast<std::ptrdiff_t>(hi) + 1);
  if (!(maxP > 0.0f)) return;
  // Bins under a tenth of the frame's strongest bin are never taken as peaks.
  const float floor = 0.1f * maxP;
  for (size_t k = lo; k <= hi; ++k) {
    // A peak must be strictly above its left neighbour and at least equal to its right one. A flat
    // top of two equal bins therefore gives one peak, at its left bin. Indexing k − 1 and k + 1
    // stays in range because lo ≥ 1 and hi ≤ 2046.
    if (!(power[k] >= floor && power[k] > power[k - 1] && power[k] >= power[k + 1])) continue;
    const float delta = parabolicOffset(power[k - 1], power[k], power[k + 1]);
    // At 48000 Hz, k = 37 and delta = 0.2 give 48000 · 37.2 / 4096 ≈ 435.9 Hz.
    const double hz = sampleRate * (static_cast<double>(k) + delta) / kFrame;
    if (hz >= 100.0 && hz <= 5000.0) peaks.push_back({hz, std::sqrt(static_cast<double>(power[k]))});
  }
}

}  // namespace

TuningOffset circularCents(const std::vector<SpectralPeak>& peaks) {
  TuningOffset undecided;
  undecided.peaks = static_cast<int64_t>(peaks.size());
  // When it gives up here, peaks counts every peak, not only those above the median.
  if (peaks.size() < kFewestPeaks) return undecided;
  std::vector<double> magnitudes;
  magnitudes.reserve(peaks.size());
  for (const SpectralPeak& p : peaks) magnitudes.push_back(p.magnitude);
  std::nth_element(magnitudes.begin(), magnitudes.begin() + static_cast<std::ptrdiff_t>(magnitudes.size() / 2),
                   magnitudes.end());
  const double median = magnitudes[magnitudes.size() / 2];
  double x = 0, y = 0, sum = 0;
  int64_t used = 0;
  for (const SpectralPeak& p : peaks) {
    if (!(p.magnitude >= median)) continue;
    const double cents = 1200.0 * std::log2(p.hz / 440.0);
    // For 446 Hz, cents ≈ 23.4 and the nearest semitone is 0, so the offset is 23.4.
    const double fromSemitone = cents - 100.0 * std::round(cents / 100.0);
    // Maps −50…50 cents onto −π…π, so offsets of +49 and −49 land next to each other.
    const double theta = fromSemitone * kTwoPi / 100.0;
    x += p.magnitude * std::cos(theta);
    y += p.magnitude * std::sin(theta);
    sum += p.magnitude;
    ++used;
  }
  undecided.peaks = used;
  if (sum <= 0 || used < static_cast<int64_t>(kFewestPeaks)) return undecided;
  TuningOffset t;
  t.centsOffset = std::atan2(y, x) * 100.0 / kTwoPi;
  t.a4Hz = 440.0 * std::pow(2.0, t.centsOffset / 1200.0);
  // Equals 1 when every kept peak has the same offset, and falls toward 0 as the offsets spread
  // around the circle.
  t.confidence = std::sqrt(x * x + y * y) / sum;
  t.peaks = used;
  return t;
}

std::optional<std::vector<SpectralPeak>> collectSpectralPeaks(const std::vector<float>& mono, double sampleRate) {
  const size_t n = mono.size();
  if (n < kFrame || !(sampleRate > 0) || !std::isfinite(sampleRate)) return std::nullopt;
  // The bins of 100 Hz and 5000 Hz, inside the bins that have both neighbours.
  const double lo = std::max(std::trunc(409600.0 / sampleRate), 1.0);
  // At 48000 Hz, the band is lo = trunc(8.53) = 8 to hi = trunc(426.67) = 426.
  const double hi = std::min(std::trunc(20480000.0 / sampleRate), 2046.0);
  if (lo >= hi) return std::nullopt;
  const auto fft = audio::RealFft::make(kFrame);
  if (!fft) return std::nullopt;
  // Long files: about 3000 frames whatever the length.
  const size_t hop = n - kFrame < 6144000 ? kHalf : (n - kFrame) / 3000;
  const std::vector<float> window = audio::unitPowerHannWindow(kFrame);
  std::vector<float> power(kHalf);
  std::vector<SpectralPeak> peaks;
  peaks.reserve(kReservedPeaks);
  for (size_t s = 0; s + kFrame <= n; s += hop) {
    for (size_t i = 0; i < kFrame; ++i) fft->signal()[i] = mono[s + i] * window[i];
    fft->forward();
    powerSpectrum(fft->spectrum(), power);
    addFramePeaks(power, static_cast<size_t>(lo), static_cast<size_t>(hi), sampleRate, peaks);
  }
  return peaks;
}

std::optional<TuningOffset> detectTuningOffset(audio::AudioFileReader& reader) {
  const int64_t length = reader.length();
  const double rate = reader.processingFormat().sampleRate;
  if (length <= 0 || length > kMaxFrames) return std::nullopt;
  const auto mono = audio::readMonoMix(reader, static_cast<size_t>(length));
  if (!mono) return std::nullopt;
  const auto peaks = collectSpectralPeaks(*mono, rate);
  if (!peaks) return std::nullopt;
  return circularCents(*peaks);
}
