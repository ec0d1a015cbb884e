#pragma once
// How far a recording's tuning lies from the equal-tempered grid on
// A4 = 440 Hz: the spectral peaks of the whole file, mixed to mono, averaged
// as deviations from their nearest semitone on a circle of 100 cents.

#include <cstdint>
#include <optional>
#include <vector>

namespace audio {
class AudioFileReader;
}

struct SpectralPeak {
  double hz;
  double magnitude;
};

struct TuningOffset {
  double centsOffset = 0;  // −50…50; 0 when undecided
  double a4Hz = 440;
  double confidence = 0;   // length of the weighted mean direction; 0 when undecided
  int64_t peaks = 0;       // peaks that were used
};

// Steps on the circle: +49 and −49 cents are neighbours, not opposites.
// Only peaks at least as strong as the median count; fewer than 20 of them
// (or 19 or fewer peaks in all) leave the answer undecided.
TuningOffset circularCents(const std::vector<SpectralPeak>& peaks);

// Peaks between 100 and 5000 Hz of 4096-point frames: local maxima within
// a tenth of the frame's strongest, refined on a decibel parabola. None when
// the signal is shorter than one frame, the rate is unusable or leaves no
// band, or the FFT cannot be set up.
std::optional<std::vector<SpectralPeak>> collectSpectralPeaks(const std::vector<float>& mono, double sampleRate);

// None when the file is unreadable, shorter than 4096 frames, longer than a
// 32-bit frame count, or its rate leaves no band to search.
std::optional<TuningOffset> detectTuningOffset(audio::AudioFileReader& reader);
