// The pitch ratio of the last two notes in an output file, in cents:
//   bench_pitch_ratio FILE LOW_HZ HIGH_HZ
// A note is a run of sound after at least 0.3 s below -46 dBFS. In each of
// the last two notes, half a second from 0.1 s after its start is searched
// for its strongest frequency between LOW_HZ and HIGH_HZ (tone_frequency.h).

#include <sndfile.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <vector>

#include "tone_frequency.h"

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
  const size_t window = static_cast<size_t>(0.5 * rate);
  const auto frequencyAt = [&](size_t start) {
    const size_t from = std::min(start + settle, x.size());
    return bench::strongestFrequency(x.data() + from, std::min(window, x.size() - from), rate, low, high);
  };
  const double first = frequencyAt(starts[starts.size() - 2]);
  const double second = frequencyAt(starts.back());
  std::printf("notes at %.3f s and %.3f s: %.3f Hz then %.3f Hz, %.2f cents\n",
              static_cast<double>(starts[starts.size() - 2]) / rate, static_cast<double>(starts.back()) / rate, first,
              second, 1200 * std::log2(second / first));
  return 0;
}
