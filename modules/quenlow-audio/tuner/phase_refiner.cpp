#include "modules/quenlow-audio/tuner/phase_refiner.h"

#include <algorithm>
#include <cmath>

namespace {
constexpr double kTwoPi = 6.283185307179586;
// Refinement needs the same note in both windows: less than a semitone apart.
constexpr double kMaxDriftCents = 100;
// A phase reading further than this from the detected pitch is a wrapping
// error, not a correction.
constexpr double kMaxCorrectionCents = 10;

double centsBetween(double f, double reference) { return 1200.0 * std::log2(f / reference); }
}  // namespace

std::unique_ptr<PhaseRefiner> PhaseRefiner::make(size_t n) {
  if (n < 8) return nullptr;
  auto fft = audio::RealFft::make(n);
  if (!fft) return nullptr;
  return std::unique_ptr<PhaseRefiner>(new PhaseRefiner(n, std::move(fft)));
}

PhaseRefiner::PhaseRefiner(size_t n, std::unique_ptr<audio::RealFft> fft)
    : n_(n), fft_(std::move(fft)), hann_(n), previous_(fft_->bins()) {
  // Periodic Hann; its scale does not matter (phases, and powers compared within one spectrum).
  for (size_t i = 0; i < n; ++i) {
    hann_[i] = static_cast<float>(0.5 * (1.0 - std::cos(kTwoPi * static_cast<double>(i) / static_cast<double>(n))));
  }
}

std::optional<double> PhaseRefiner::refine(const float* samples, int64_t endSampleIndex, double f0, double sampleRate) {
  if (!(f0 > 0) || !(sampleRate > 0)) return std::nullopt;
  float* windowed = fft_->signal();
  for (size_t i = 0; i < n_; ++i) windowed[i] = samples[i] * hann_[i];
  fft_->forward();

  const auto [harmonic, bin] = strongestHarmonic(f0, sampleRate);
  const int64_t hop = endSampleIndex - prevEnd_;
  std::optional<double> refined;
  if (prevValid_ && harmonic != 0 && hop >= 1 && hop <= static_cast<int64_t>(n_) && prevF0_ > 0 &&
      std::abs(centsBetween(f0, prevF0_)) < kMaxDriftCents) {
    refined = fromPhaseAdvance(harmonic, bin, hop, f0, sampleRate);
  }

  std::copy_n(fft_->spectrum(), fft_->bins(), previous_.begin());
  prevValid_ = harmonic != 0;
  prevEnd_ = endSampleIndex;
  prevF0_ = f0;
  return refined;
}

std::pair<int, size_t> PhaseRefiner::strongestHarmonic(double f0, double sampleRate) const {
  // Bins next to DC and Nyquist are left out: their phases mix with the mirror image.
  const double lastBin = static_cast<double>(n_ / 2 - 1);
  const std::complex<float>* bins = fft_->spectrum();
  int chosen = 0;
  size_t chosenBin = 0;
  float chosenPower = 0;
  for (int h = 1; h <= 3; ++h) {
    const double position = std::round(h * f0 * static_cast<double>(n_) / sampleRate);
    if (!(position > 1 && position < lastBin)) continue;
    const auto bin = static_cast<size_t>(position);
    const float power = bins[bin].real() * bins[bin].real() + bins[bin].imag() * bins[bin].imag();
    // Strictly greater: a tie keeps the lower harmonic.
    if (power > chosenPower) {
      chosen = h;
      chosenBin = bin;
      chosenPower = power;
    }
  }
  return {chosen, chosenBin};
}

std::optional<double> PhaseRefiner::fromPhaseAdvance(int harmonic, size_t bin, int64_t hop, double f0,
                                                     double sampleRate) const {
  const std::complex<float> now = fft_->spectrum()[bin];
  const std::complex<float> before = previous_[bin];
  const float phase = std::atan2(now.imag(), now.real());
  const float prevPhase = std::atan2(before.imag(), before.real());
  // The measured advance is known only modulo one cycle; the detected
  // frequency tells how many whole cycles the hop holds.
  const double d = (static_cast<double>(phase) - prevPhase) / kTwoPi;
  const double hopD = static_cast<double>(hop);
  const double cycles = d + std::round(f0 * harmonic * hopD / sampleRate - d);
  const double f = sampleRate * cycles / hopD / harmonic;
  if (!(f > 0) || std::abs(centsBetween(f, f0)) > kMaxCorrectionCents) return std::nullopt;
  return f;
}
