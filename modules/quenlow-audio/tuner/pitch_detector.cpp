#include "modules/quenlow-audio/tuner/pitch_detector.h"

#include <algorithm>
#include <cmath>

#include "modules/quenlow-audio/signal_level.h"

namespace {
// A candidate wins when it reaches this share of the strongest peak; the
// shortest such lag (highest pitch) avoids reporting a sub-octave.
constexpr float kPeakShare = 0.86f;
// After a note, a candidate within 35 cents of its period keeps the reading
// steady if it reaches this share of the strongest peak.
constexpr float kContinuityShare = 0.8f;
constexpr double kContinuityTolerance = 0.020422536273482228;  // 2^(35/1200) − 1
// Against a choice that is not an octave or more below it, the previous note
// keeps the reading only while its peak stands this much higher. A note
// repeating every P samples also repeats every 2P and 3P: after a slur up onto
// a note whose period divides the old one, the old lag fits just as well and
// would hold the reading an octave or a twelfth low for as long as the new
// note lasts. At twice the period the peaks differ by twice the share of the
// energy in partials that only the longer period explains, so the old note
// holds while those (its fundamental among them) carry more than about 1 %,
// as a plucked string's fading odd harmonics still do at 2 %.
constexpr double kHoldMargin = 0.02;

// Saturating lag bounds: a rate or range that is not finite must not turn
// into an undefined integer conversion.
size_t lagFloor(double v, size_t cap) {
  if (!(v > 0)) return 0;
  return v >= static_cast<double>(cap) ? cap : static_cast<size_t>(std::floor(v));
}
size_t lagCeil(double v, size_t cap) {
  if (!(v > 0)) return 0;
  return v >= static_cast<double>(cap) ? cap : static_cast<size_t>(std::ceil(v));
}
}  // namespace

std::unique_ptr<PitchDetector> PitchDetector::make(size_t n) {
  if (n < 4) return nullptr;
  auto fft = audio::RealFft::make(2 * n);
  if (!fft) return nullptr;
  return std::unique_ptr<PitchDetector>(new PitchDetector(n, std::move(fft)));
}

PitchDetector::PitchDetector(size_t n, std::unique_ptr<audio::RealFft> fft)
    : n_(n), fft_(std::move(fft)), nsdf_(n, 0.0f), prefix_(n + 1, 0.0f) {
  candidates_.reserve(n / 2 + 1);
}

std::optional<PitchDetector::Pitch> PitchDetector::detect(const float* samples, double sampleRate, double minHz,
                                                          double maxHz, float rmsGate, float clarityMin,
                                                          double nearHz) {
  if (rootMeanSquare(samples, n_) < rmsGate) return std::nullopt;
  const float energy = removeMeanAndSumSquares(samples);
  if (!(energy > 0)) return std::nullopt;
  autocorrelate();
  const float zeroLag = fft_->signal()[0];
  if (!(zeroLag > 0)) return std::nullopt;

  const size_t minLag = std::max<size_t>(2, lagFloor(sampleRate / maxHz, n_));
  const size_t maxLag = std::min(n_ - 2, lagCeil(sampleRate / minHz, n_));
  if (minLag >= maxLag) return std::nullopt;
  // One lag past the top end, so that a peak at maxLag itself can be told.
  normalise(energy, maxLag + 1);
  collectCandidates(minLag, maxLag);
  if (candidates_.empty()) return std::nullopt;
  float best = candidates_.front().value;
  for (const Candidate& c : candidates_) best = std::max(best, c.value);
  if (best < clarityMin) return std::nullopt;

  const Candidate& chosen = choose(best, sampleRate, nearHz);
  if (periodIsAFractionOfTheLag(chosen.lag, minLag, best)) return std::nullopt;
  const double period = vertex(chosen.lag).lag;
  if (!(period > 0)) return std::nullopt;
  const double hz = sampleRate / period;
  if (!(hz >= minHz && hz <= maxHz)) return std::nullopt;
  return Pitch{hz, std::clamp(static_cast<double>(chosen.value), 0.0, 1.0)};
}

float PitchDetector::removeMeanAndSumSquares(const float* samples) {
  // The mean is summed in double: for a constant window it is then exact, so
  // the signal left is exactly zero and reports no pitch. A float mean leaves
  // a rounding ripple whose autocorrelation reads as a confident tone.
  double sum = 0;
  for (size_t i = 0; i < n_; ++i) sum += samples[i];
  const double mean = sum / static_cast<double>(n_);
  float* padded = fft_->signal();
  prefix_[0] = 0.0f;
  for (size_t i = 0; i < n_; ++i) {
    padded[i] = static_cast<float>(samples[i] - mean);
    prefix_[i + 1] = prefix_[i] + padded[i] * padded[i];
  }
  std::fill(padded + n_, padded + 2 * n_, 0.0f);
  return prefix_[n_];
}

void PitchDetector::autocorrelate() {
  // Zero-padding to 2n makes the circular autocorrelation linear for lags
  // below n. The power spectrum must include the DC and Nyquist bins.
  fft_->forward();
  std::complex<float>* bins = fft_->spectrum();
  for (size_t k = 0; k < fft_->bins(); ++k) bins[k] = {std::norm(bins[k]), 0.0f};
  fft_->inverse();
}

void PitchDetector::normalise(float energy, size_t maxLag) {
  const float* acf = fft_->signal();
  // energy / acf[0] cancels the transform's constant factor.
  const float scale = energy / acf[0];
  for (size_t k = 0; k <= maxLag; ++k) {
    const float d = prefix_[n_ - k] + (prefix_[n_] - prefix_[k]);
    nsdf_[k] = d > 0 ? scale * acf[k] * 2.0f / d : 0.0f;
  }
}

bool PitchDetector::isPeak(size_t lag) const {
  const float v = nsdf_[lag];
  return v > 0 && nsdf_[lag - 1] < v && nsdf_[lag + 1] <= v;
}

void PitchDetector::collectCandidates(size_t minLag, size_t maxLag) {
  // Both ends are included: a tone whose period lies within a sample of
  // either end peaks right there.
  candidates_.clear();
  for (size_t t = minLag; t <= maxLag; ++t) {
    if (isPeak(t)) candidates_.push_back({t, nsdf_[t]});
  }
}

bool PitchDetector::periodIsAFractionOfTheLag(size_t lag, size_t minLag, float best) const {
  // A tone above the range also repeats at two (or more) times its period,
  // and such a multiple may be the first candidate in range: a reading an
  // octave (or more) low. When a peak at a whole fraction of the lag, below
  // the range, would have won the choice, the tone is too high to read.
  for (size_t parts = std::max<size_t>(2, lag / minLag + 1); 2 * lag >= 3 * parts; ++parts) {
    const double fraction = static_cast<double>(lag) / static_cast<double>(parts);
    const size_t from = std::max<size_t>(1, static_cast<size_t>(fraction) - 1);
    const size_t to = std::min(minLag - 1, static_cast<size_t>(std::ceil(fraction)) + 1);
    for (size_t k = from; k <= to; ++k) {
      if (isPeak(k) && nsdf_[k] >= kPeakShare * best) return true;
    }
  }
  return false;
}

const PitchDetector::Candidate& PitchDetector::choose(float best, double sampleRate, double nearHz) const {
  const Candidate* chosen = &candidates_.front();
  for (const Candidate& c : candidates_) {
    if (c.value >= kPeakShare * best) {
      chosen = &c;
      break;
    }
  }
  if (!(nearHz > 0)) return *chosen;
  const Candidate* previous = previousNoteCandidate(best, sampleRate / nearHz);
  return previous && previousNoteHolds(*previous, *chosen) ? *previous : *chosen;
}

const PitchDetector::Candidate* PitchDetector::previousNoteCandidate(float best, double expectedLag) const {
  for (const Candidate& c : candidates_) {
    if (std::abs(static_cast<double>(c.lag) - expectedLag) <= kContinuityTolerance * expectedLag &&
        c.value >= kContinuityShare * best) {
      return &c;
    }
  }
  return nullptr;
}

bool PitchDetector::previousNoteHolds(const Candidate& previous, const Candidate& chosen) const {
  // An octave or more below: the note still fits, and its sub-octave must not
  // take over while it fades or its fundamental weakens.
  if (static_cast<double>(chosen.lag) * (1 + kContinuityTolerance) >= 2.0 * static_cast<double>(previous.lag)) {
    return true;
  }
  // A higher note, or a neighbour: the previous note must still fit clearly
  // better. A neighbouring peak picked once (a low piano string's stretched
  // partials make them) would otherwise hold the reading a semitone off.
  // Whole lags cut short peaks off unevenly, so the vertices are compared.
  return vertex(previous.lag).height >= vertex(chosen.lag).height + kHoldMargin;
}

PitchDetector::Vertex PitchDetector::vertex(size_t lag) const {
  const float a = nsdf_[lag - 1], b = nsdf_[lag], c = nsdf_[lag + 1];
  const double den = (a - 2.0f * b) + c;
  double shift = 0;
  if (std::abs(den) > 1e-9) {
    shift = static_cast<double>(a - c) * 0.5 / den;
    if (std::abs(shift) > 1) shift = 0;
  }
  return {static_cast<double>(lag) + shift, b - 0.25 * static_cast<double>(a - c) * shift};
}
