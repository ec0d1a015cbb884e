// The pitch ratio of the last two notes in an output file, in cents:
//   bench_pitch_ratio FILE LOW_HZ HIGH_HZ
// A note is a run of sound after at least 0.3 s below -46 dBFS. In each of
// the last two notes, half a second from 0.1 s after its start is searched
// for its strongest frequency between LOW_HZ and HIGH_HZ (a Hann-windowed
// DFT evaluated on a 0.01 Hz grid, refined by a parabola).

#include <sndfile.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <vector>

namespace {

std::vector<float> readChannel0(const char* path, int& rate) {
  SF_INFO info{};
  SNDFILE* f = sf_open(path, SFM_READ, &info);
  if (!f) return {};
  std::vector<float> frames(static_cast<size_t>(info.frames) * static_cast<size_t>(info.channels));
  sf_readf_float(f, frames.data(), info.frames);
  sf_close(f);
  rate = info.samplerate;
  std::vector<float> x(static_cast<size_t>(info.frames));
  for (size_t i = 0; i < x.size(); ++i) x[i] = frames[i * static_cast<size_t>(info.channels)];
  return x;
}

std::vector<size_t> noteStarts(const std::vector<float>& x, int rate) {
  const size_t quietRun = static_cast<size_t>(0.3 * rate);
  std::vector<size_t> starts;
  size_t quiet = quietRun;
  for (size_t i = 0; i < x.size(); ++i) {
    if (std::fabs(x[i]) < 0.005f) {
      ++quiet;
      continue;
    }
    if (quiet >= quietRun) starts.push_back(i);
    quiet = 0;
  }
  return starts;
}

double magnitudeAt(const std::vector<double>& w, int rate, double hz) {
  const double step = 2 * std::numbers::pi * hz / rate;
  double re = 0, im = 0;
  for (size_t n = 0; n < w.size(); ++n) {
    re += w[n] * std::cos(step * static_cast<double>(n));
    im -= w[n] * std::sin(step * static_cast<double>(n));
  }
  return std::hypot(re, im);
}

double strongestFrequency(const std::vector<float>& x, size_t from, int rate, double low, double high) {
  const size_t n = static_cast<size_t>(0.5 * rate);
  std::vector<double> w(n);
  for (size_t i = 0; i < n && from + i < x.size(); ++i) {
    w[i] = x[from + i] * 0.5 * (1 - std::cos(2 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(n - 1)));
  }
  constexpr double kStep = 0.01;
  double best = low, bestMag = -1;
  for (double hz = low; hz <= high; hz += 1.0) {  // coarse, then fine around the peak
    const double m = magnitudeAt(w, rate, hz);
    if (m > bestMag) bestMag = m, best = hz;
  }
  const double centre = best;
  for (double hz = centre - 1; hz <= centre + 1; hz += kStep) {
    const double m = magnitudeAt(w, rate, hz);
    if (m > bestMag) bestMag = m, best = hz;
  }
  const double a = magnitudeAt(w, rate, best - kStep), c = magnitudeAt(w, rate, best + kStep);
  const double denominator = a - 2 * bestMag + c;
  return denominator < 0 ? best + 0.5 * kStep * (a - c) / denominator : best;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s FILE LOW_HZ HIGH_HZ\n", argv[0]);
    return 2;
  }
  int rate = 0;
  const std::vector<float> x = readChannel0(argv[1], rate);
  const std::vector<size_t> starts = noteStarts(x, rate);
  if (starts.size() < 2) {
    std::fprintf(stderr, "%s: fewer than two notes\n", argv[1]);
    return 1;
  }
  const double low = std::atof(argv[2]), high = std::atof(argv[3]);
  const size_t settle = static_cast<size_t>(0.1 * rate);
  const double first = strongestFrequency(x, starts[starts.size() - 2] + settle, rate, low, high);
  const double second = strongestFrequency(x, starts.back() + settle, rate, low, high);
  std::printf("notes at %.3f s and %.3f s: %.3f Hz then %.3f Hz, %.2f cents\n",
              static_cast<double>(starts[starts.size() - 2]) / rate, static_cast<double>(starts.back()) / rate, first,
              second, 1200 * std::log2(second / first));
  return 0;
}
