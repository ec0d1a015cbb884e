#pragma once
// The onset envelope that tempo detection autocorrelates: spectral flux of
// log magnitudes, one value per 512 samples, less its own half-second mean.

#include <optional>
#include <vector>

// The positive rise of ln(1 + |X|) over bins 1…1023 of Hann-windowed 2048-point
// frames every 512 samples, |X| in the scale of a packed real FFT (twice the
// plain transform: the logarithm depends on it). None when the FFT cannot be
// set up; empty when the signal is shorter than one frame.
std::optional<std::vector<float>> spectralFlux(const std::vector<float>& mono);

// flux[i] less the mean of the last `window` values up to i (fewer at the
// start), kept only where positive.
std::vector<float> onsetEnvelope(const std::vector<float>& flux, size_t window);
