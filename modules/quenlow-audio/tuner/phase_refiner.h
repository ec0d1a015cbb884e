#pragma once
// Sharpens a detected frequency from the phase advance of its strongest
// low harmonic between two consecutive, overlapping windows: the advance over
// a known hop of samples pins the frequency far more finely than one
// window's period estimate. Keeps the previous window's spectrum between
// calls; allocates only at construction.

#include <complex>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "audio/dsp/real_fft.h"

class PhaseRefiner {
 public:
  // nullptr when the FFT cannot be set up (or n is below 8).
  static std::unique_ptr<PhaseRefiner> make(size_t n);

  size_t size() const noexcept { return n_; }

  // samples: n values ending at absolute sample index endSampleIndex; f0 is
  // the detected frequency. Answers the refined frequency, which is never
  // more than 10 cents from f0, or nothing when there is no usable previous
  // window. Every call with a valid f0 and rate becomes the next call's
  // previous window.
  std::optional<double> refine(const float* samples, int64_t endSampleIndex, double f0, double sampleRate);

  // Forgets the previous window: the next refinement needs two calls again.
  void forget() noexcept { prevValid_ = false; }

 private:
  PhaseRefiner(size_t n, std::unique_ptr<audio::RealFft> fft);

  // The bin of the strongest of harmonics 1–3 of f0 (as {harmonic, bin}); harmonic 0 when none counts.
  std::pair<int, size_t> strongestHarmonic(double f0, double sampleRate) const;
  std::optional<double> fromPhaseAdvance(int harmonic, size_t bin, int64_t hop, double f0, double sampleRate) const;

  size_t n_;
  std::unique_ptr<audio::RealFft> fft_;
  std::vector<float> hann_;
  std::vector<std::complex<float>> previous_;
  bool prevValid_ = false;
  int64_t prevEnd_ = 0;
  double prevF0_ = 0;
};
