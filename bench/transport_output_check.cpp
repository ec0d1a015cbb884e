// Reads what examples/transport.js played on the null device and checks the
// loop seams and the pitch:
//   bench_transport_output_check OUTPUT.wav [--thumbnail JPEG --max N]
// The tone track sounds in the left channel only (offset 0), the burst track
// in the right (offset 0.5 s), at rate 0.75 and +200 cents with a loop from
// 1.0 to 3.0 s. Each wrap cuts both tracks and restarts them after a short
// lead; the first sound after a cut is the seam. Reported:
//  - per seam, the samples between the tone's and the bursts' restart (both
//    are scheduled for one host time: 0 expected), and for the first pass
//    the bursts' start after the tone's (the 0.5 s offset at rate 0.75:
//    32000 samples expected);
//  - every burst against its expected sample, counted from its pass's seam
//    on the 0.25 s timeline grid at rate 0.75 (worst error in samples);
//  - the time from the loop end (where the pass before says it was reached)
//    to the seam: the wrap waits for the 33 ms tick, then the 20 ms lead;
//  - the tone's frequency in each pass against 440 x 2^(200/1200) Hz;
//  - with --thumbnail, the JPEG's size against the box N x N.
// Exits 0 when every check holds.

#include <turbojpeg.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "tone_frequency.h"
#include "wav_channels.h"

namespace {

constexpr double kPlayRate = 0.75;
constexpr double kLoopStart = 1.0, kLoopEnd = 3.0;
constexpr double kBurstOffsetSec = 0.5;
constexpr double kBurstEverySec = 0.25;
constexpr double kLeadSec = 0.02, kTickSec = 0.033;
constexpr double kExpectedHz = 440 * 1.122462048309373;  // 2^(200/1200)
constexpr float kSound = 1e-4f;                            // first sound after a cut
constexpr size_t kCutSamples = 256;                        // silence in both channels that counts as a cut
constexpr double kMaxBurstErrorSec = 0.012;                // the stretcher's transient smear
constexpr double kMaxCents = 0.1;

struct Stereo {
  std::vector<float> left, right;
  double rate = 0;
};

bool read(const char* path, Stereo& out) {
  bench::WavChannels file;
  if (!bench::readChannels(path, file) || file.channels.size() < 2) return false;
  out.rate = file.rate;
  out.left = std::move(file.channels[0]);
  out.right = std::move(file.channels[1]);
  return true;
}

struct Pass {
  size_t toneStart = 0, burstStart = 0, end = 0;  // end: the first sample of the cut that ends it
};

size_t firstSound(const std::vector<float>& x, size_t from, size_t to) {
  for (size_t i = from; i < to; ++i) {
    if (std::fabs(x[i]) > kSound) return i;
  }
  return to;
}

// Stretches of sound separated by cuts (both channels silent for a while).
std::vector<Pass> passes(const Stereo& s) {
  std::vector<Pass> out;
  const size_t n = s.left.size();
  size_t i = std::min(firstSound(s.left, 0, n), firstSound(s.right, 0, n));
  while (i < n) {
    Pass p;
    p.toneStart = firstSound(s.left, i, n);
    p.burstStart = firstSound(s.right, i, n);
    size_t quiet = 0, j = i;
    for (; j < n && quiet < kCutSamples; ++j) {
      const bool silent = std::fabs(s.left[j]) <= kSound && std::fabs(s.right[j]) <= kSound;
      // The bursts' own gaps are long, but the tone never rests inside a pass.
      quiet = silent ? quiet + 1 : 0;
    }
    p.end = j - quiet;
    out.push_back(p);
    i = std::min(firstSound(s.left, j, n), firstSound(s.right, j, n));
  }
  return out;
}

// Onsets in the burst channel: a rise above 0.02 after 1000 quieter samples.
std::vector<size_t> burstOnsets(const std::vector<float>& x, size_t from, size_t to) {
  std::vector<size_t> out;
  size_t quiet = 1000;
  for (size_t i = from; i < to; ++i) {
    if (std::fabs(x[i]) >= 0.02f) {
      if (quiet >= 1000) out.push_back(i);
      quiet = 0;
    } else {
      ++quiet;
    }
  }
  return out;
}

// The strongest frequency within 3 Hz of the expected one.
double toneFrequency(const std::vector<float>& x, size_t from, size_t to, double rate) {
  return bench::strongestFrequency(x.data() + from, to - from, rate, kExpectedHz - 3, kExpectedHz + 3);
}

bool thumbnailFits(const char* path, int box) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<unsigned char> jpeg((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  tjhandle handle = tjInitDecompress();
  int width = 0, height = 0, subsampling = 0, colorspace = 0;
  const bool read = handle && !jpeg.empty() &&
                    tjDecompressHeader3(handle, jpeg.data(), jpeg.size(), &width, &height, &subsampling, &colorspace) == 0;
  if (handle) tjDestroy(handle);
  std::printf("thumbnail %s: %d x %d in a box of %d\n", path, width, height, box);
  return read && std::max(width, height) == box;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 6) {
    std::fprintf(stderr, "usage: bench_transport_output_check OUTPUT.wav [--thumbnail JPEG --max N]\n");
    return 2;
  }
  Stereo s;
  if (!read(argv[1], s)) {
    std::fprintf(stderr, "cannot read a stereo file at %s\n", argv[1]);
    return 2;
  }
  const double r = s.rate;
  const std::vector<Pass> found = passes(s);
  if (found.size() < 2) {
    std::fprintf(stderr, "%zu passes: no loop seam in the output\n", found.size());
    return 1;
  }
  bool ok = true;
  double worstBurst = 0, worstCents = 0, worstSeam = 0;
  size_t bursts = 0;
  for (size_t k = 0; k < found.size(); ++k) {
    const Pass& p = found[k];
    const double seek = k == 0 ? 0 : kLoopStart;
    // Where the burst track's first frame belongs, counted from the tone's start.
    const double burstAnchor = p.toneStart + (k == 0 ? (kBurstOffsetSec - seek) / kPlayRate * r : 0);
    const double startError = static_cast<double>(p.burstStart) - burstAnchor;
    if (k == 0) {
      std::printf("pass 0: tone from sample %zu, bursts from %zu (%+.0f samples against the offset)\n", p.toneStart,
                  p.burstStart, startError);
    } else {
      const Pass& before = found[k - 1];
      const double beforeSeek = k == 1 ? 0 : kLoopStart;
      const double loopEndAt = before.toneStart + (kLoopEnd - beforeSeek) / kPlayRate * r;
      const double wrapMs = (static_cast<double>(p.toneStart) - loopEndAt) / r * 1000;
      std::printf("seam %zu at sample %zu: bursts restart %+.0f samples from the tone; %.1f ms after the loop end\n", k,
                  p.toneStart, startError, wrapMs);
      ok = ok && wrapMs >= kLeadSec * 1000 - 1 && wrapMs <= (kLeadSec + kTickSec) * 1000 + 15;
    }
    worstSeam = std::max(worstSeam, std::fabs(startError));
    // The bursts of the pass on their grid; one cut short by the wrap at the pass end is left out.
    const double grid = kBurstEverySec / kPlayRate * r;
    for (const size_t onset : burstOnsets(s.right, p.burstStart, p.end)) {
      if (static_cast<double>(p.end - onset) < 0.06 * r && k + 1 < found.size()) continue;
      const double n = std::round((static_cast<double>(onset) - static_cast<double>(p.burstStart)) / grid);
      worstBurst = std::max(worstBurst, std::fabs(static_cast<double>(onset) - (p.burstStart + n * grid)));
      ++bursts;
    }
    const size_t from = p.toneStart + static_cast<size_t>(0.2 * r), to = p.end - static_cast<size_t>(std::min<double>(p.end - p.toneStart, 0.05 * r));
    if (to > from + static_cast<size_t>(r)) {
      const double hz = toneFrequency(s.left, from, to, r);
      const double cents = 1200 * std::log2(hz / kExpectedHz);
      std::printf("pass %zu: tone %.5f Hz against %.5f Hz: %+.5f cents\n", k, hz, kExpectedHz, cents);
      worstCents = std::max(worstCents, std::fabs(cents));
    }
  }
  std::printf("seams: worst restart error %.0f samples over %zu passes\n", worstSeam, found.size());
  std::printf("bursts: %zu on their samples within %.0f samples (%.2f ms) at worst\n", bursts, worstBurst,
              worstBurst / r * 1000);
  std::printf("pitch: worst %.5f cents from 440 x 2^(200/1200)\n", worstCents);
  ok = ok && worstSeam <= 1 && worstBurst <= kMaxBurstErrorSec * r && worstCents <= kMaxCents && bursts > 0;
  if (argc == 6) ok = thumbnailFits(argv[3], std::atoi(argv[5])) && ok;
  std::printf(ok ? "transport output: as expected\n" : "transport output: unexpected\n");
  return ok ? 0 : 1;
}
