#pragma once
// Finds the fundamental of one window of samples from its normalised square
// difference function (NSDF), computed through an FFT autocorrelation of the
// window zero-padded to twice its length. Everything is allocated at
// construction; detect() allocates nothing, so it may run on the audio input
// thread.

#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

#include "audio/dsp/real_fft.h"

class PitchDetector {
 public:
  struct Pitch {
    double hz = 0;
    double clarity = 0;  // the NSDF peak at the chosen lag, 0 … 1
  };

  // nullptr when the FFT cannot be set up (or n is below 4).
  static std::unique_ptr<PitchDetector> make(size_t n);

  size_t size() const noexcept { return n_; }

  // samples: n values. nearHz > 0 is the note reported last: a candidate
  // close to its period keeps the reading there against a sub-octave, and
  // against a higher or neighbouring note while it fits clearly better.
  std::optional<Pitch> detect(const float* samples, double sampleRate, double minHz, double maxHz, float rmsGate,
                              float clarityMin, double nearHz);

 private:
  struct Candidate {
    size_t lag;
    float value;
  };
  // The parabola through the NSDF around a whole lag: where it peaks, and how high.
  struct Vertex {
    double lag;
    double height;
  };
  PitchDetector(size_t n, std::unique_ptr<audio::RealFft> fft);

  // Fills prefix_ and the FFT input; answers the window's energy after the mean is removed.
  float removeMeanAndSumSquares(const float* samples);
  // Leaves the linear autocorrelation (times the transform's constant) in fft_->signal().
  void autocorrelate();
  void normalise(float energy, size_t maxLag);
  bool isPeak(size_t lag) const;
  void collectCandidates(size_t minLag, size_t maxLag);
  bool periodIsAFractionOfTheLag(size_t lag, size_t minLag, float best) const;
  const Candidate& choose(float best, double sampleRate, double nearHz) const;
  // The first candidate near the previous note's period that is strong enough to keep the reading there.
  const Candidate* previousNoteCandidate(float best, double expectedLag) const;
  bool previousNoteHolds(const Candidate& previous, const Candidate& chosen) const;
  Vertex vertex(size_t lag) const;

  size_t n_;
  std::unique_ptr<audio::RealFft> fft_;  // 2n points
  std::vector<float> nsdf_;              // by lag, 0 … n − 1
  std::vector<float> prefix_;            // prefix_[i] = Σ_{j<i} (x[j] − mean)²
  std::vector<Candidate> candidates_;    // capacity reserved for every possible local maximum
};
