/*
 * Turns a mono signal into an onset envelope in two steps that callers run in order. spectralFlux
 * windows 2048-sample frames every 512 samples and transforms each one. It then sums, over the
 * bins, the amount by which the log magnitude rose since the previous frame. onsetEnvelope takes
 * those sums and subtracts a trailing mean, keeping only what stays positive.
 */
#include "modules/quenlow-audio/analysis/tempo_envelope.h"

#include <algorithm>
#include <cmath>

#include "audio/dsp/hann_window.h"
#include "audio/dsp/real_fft.h"

namespace {

constexpr size_t kFrame = 2048;
constexpr size_t kHop = 512;
constexpr size_t kBins = kFrame / 2;  // 1…1023 are used; bin 0 holds DC and Nyquist

}  // namespace

std::optional<std::vector<float>> spectralFlux(const std::vector<float>& mono) {
  const auto fft = audio::RealFft::make(kFrame);
  if (!fft) return std::nullopt;
  std::vector<float> flux;
  if (mono.size() < kFrame) return flux;
  // One value per hop that fits whole: 4096 samples give (4096 − 2048) / 512 + 1 = 5 frames.
  flux.reserve((mono.size() - kFrame) / kHop + 1);
  const std::vector<float> window = audio::unitPowerHannWindow(kFrame);
  // Starts at zero, so the first frame's flux is its whole log spectrum rather than a change.
  std::vector<float> previous(kBins, 0.0f);
  for (size_t off = 0; off + kFrame <= mono.size(); off += kHop) {
    for (size_t i = 0; i < kFrame; ++i) fft->signal()[i] = mono[off + i] * window[i];
    fft->forward();
    const std::complex<float>* X = fft->spectrum();
    float sum = 0;
    for (size_t k = 1; k < kBins; ++k) {
      const float level = std::log(1.0f + 2.0f * std::abs(X[k]));
      sum += std::max(level - previous[k], 0.0f);
      previous[k] = level;
    }
    flux.push_back(sum);
  }
  return flux;
}

std::vector<float> onsetEnvelope(const std::vector<float>& flux, size_t window) {
  window = std::max<size_t>(window, 1);
  std::vector<float> q(flux.size());
  float running = 0;
  for (size_t i = 0; i < flux.size(); ++i) {
    running += flux[i];
    if (i >= window) running -= flux[i - window];
    const float mean = running / static_cast<float>(std::min(i + 1, window));
    q[i] = std::max(flux[i] - mean, 0.0f);
  }
  return q;
}
