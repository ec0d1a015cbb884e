// The pitch and length of a rendered steady tone, for comparing render
// chains on equal terms:
//   bench_tone_pitch FILE EXPECTED_HZ
// prints "hz H cents_off C seconds S": the strongest frequency of one second
// from the middle of channel 0 (within ±10 % of EXPECTED_HZ), its distance
// from EXPECTED_HZ in cents, and the file's length.

#include <sndfile.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "tone_frequency.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s FILE EXPECTED_HZ\n", argv[0]);
    return 2;
  }
  SF_INFO info{};
  SNDFILE* f = sf_open(argv[1], SFM_READ, &info);
  if (!f || info.frames < info.samplerate) {
    std::fprintf(stderr, "%s: not readable or shorter than a second\n", argv[1]);
    return 1;
  }
  std::vector<float> frames(static_cast<size_t>(info.frames) * static_cast<size_t>(info.channels));
  sf_readf_float(f, frames.data(), info.frames);
  sf_close(f);
  const auto rate = static_cast<size_t>(info.samplerate);
  const size_t from = static_cast<size_t>(info.frames) / 2 - rate / 2;
  std::vector<float> second(rate);
  for (size_t i = 0; i < rate; ++i) second[i] = frames[(from + i) * static_cast<size_t>(info.channels)];
  const double expected = std::atof(argv[2]);
  const double hz = bench::strongestFrequency(second.data(), rate, static_cast<double>(rate), expected * 0.9, expected * 1.1);
  std::printf("hz %.3f cents_off %+.3f seconds %.4f\n", hz, 1200 * std::log2(hz / expected),
              static_cast<double>(info.frames) / info.samplerate);
  return 0;
}
