// Whether a render could stretch its timeline in segments on several cores:
// a stretcher started LEAD_IN seconds before JOIN (as a later segment would
// be) against one pass over the whole file, both with the render's settings
// (the short window, the stretcher's share of rate and shift as given):
//   bench_segment_join FILE STRETCHER_RATE STRETCHER_CENTS LEAD_IN JOIN
// (a render at rate 0.75 and +200 cents stretches at 0.75 ÷ 2^(200/1200) =
// 0.66817 with 0 cents and resamples the rest). The segment's output frame
// j stands for input frame START + j × rate, so it is compared with the
// single pass's frame START ÷ rate + j (give or take the two frames that
// correlate best over the 0.2 s before the join, for the hops' rounding),
// from the join on, a second at a time: the residual
// against the single pass beside the single pass's own level, both in dBFS
// of the first channel, and the largest difference in 16-bit steps. Last,
// the two joined at JOIN with a 10 ms equal-power crossfade: the largest
// step of the 10 ms level against the single pass within 100 ms of the join.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <vector>

#include "audio/dsp/time_pitch.h"
#include "wav_channels.h"

namespace {

using Channels = std::vector<std::vector<float>>;

Channels stretch(const Channels& in, double rate, size_t from, double stretcherRate, double cents) {
  constexpr uint32_t kBlock = 4096;
  const auto channels = static_cast<uint32_t>(in.size());
  audio::TimePitch stretcher(rate, channels, kBlock, audio::TimePitch::Window::Short);
  stretcher.setRate(stretcherRate);
  stretcher.setPitchCents(cents);
  Channels out(channels);
  std::vector<std::vector<float>> block(channels, std::vector<float>(kBlock));
  std::vector<const float*> feed(channels);
  std::vector<float*> take(channels);
  for (uint32_t c = 0; c < channels; ++c) take[c] = block[c].data();
  for (size_t at = from; at < in[0].size();) {
    const auto n = static_cast<uint32_t>(std::min<size_t>(stretcher.inputWanted(), in[0].size() - at));
    for (uint32_t c = 0; c < channels; ++c) feed[c] = in[c].data() + at;
    stretcher.process(feed.data(), n);
    at += n;
    for (size_t got; (got = stretcher.retrieve(take.data(), kBlock)) > 0;)
      for (uint32_t c = 0; c < channels; ++c) out[c].insert(out[c].end(), block[c].begin(), block[c].begin() + got);
  }
  return out;
}

double dbfs(double meanSquare) { return 10 * std::log10(meanSquare + 1e-30); }

double level(const std::vector<float>& x, size_t from, size_t frames) {
  double sum = 0;
  for (size_t k = from; k < from + frames; ++k) sum += static_cast<double>(x[k]) * x[k];
  return dbfs(sum / static_cast<double>(frames));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: %s FILE STRETCHER_RATE STRETCHER_CENTS LEAD_IN JOIN\n", argv[0]);
    return 2;
  }
  bench::WavChannels file;
  if (!bench::readChannels(argv[1], file) || file.channels.empty()) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 1;
  }
  const double rate = std::atof(argv[2]), cents = std::atof(argv[3]);
  const auto start = static_cast<size_t>(std::max(0.0, std::atof(argv[5]) - std::atof(argv[4])) * file.rate);
  const auto joinIn = static_cast<size_t>(std::atof(argv[5]) * file.rate);
  const Channels one = stretch(file.channels, file.rate, 0, rate, cents);
  const Channels segment = stretch(file.channels, file.rate, start, rate, cents);
  const std::vector<float>& a = one[0];
  const std::vector<float>& b = segment[0];
  const auto second = static_cast<size_t>(file.rate);
  const auto join = static_cast<size_t>(static_cast<double>(joinIn) / rate);  // in the single pass's output
  const auto nominal = static_cast<long>(static_cast<double>(start) / rate);
  const auto window = static_cast<size_t>(0.2 * file.rate);
  if (join < window + static_cast<size_t>(nominal) + 2 || join + 2 * second > std::min(a.size(), b.size() + nominal)) {
    std::fprintf(stderr, "the join needs 0.2 s of segment before it and 2 s of output after it\n");
    return 1;
  }
  // b[k] is a[k + offset].
  long offset = nominal;
  double best = -1e300;
  for (long d = nominal - 2; d <= nominal + 2; ++d) {
    double sum = 0;
    for (size_t k = join - window; k < join; ++k) sum += static_cast<double>(a[k]) * b[static_cast<size_t>(static_cast<long>(k) - d)];
    if (sum > best) best = sum, offset = d;
  }
  const auto at = [&](size_t k) { return b[static_cast<size_t>(static_cast<long>(k) - offset)]; };
  std::printf("segment from %.2f s of input, aligned %+ld frames from the nominal offset\n",
              static_cast<double>(start) / file.rate, offset - nominal);
  std::printf("output s  residual dBFS  level dBFS  largest difference (16-bit steps)\n");
  for (size_t from = join; from + second <= std::min(a.size(), b.size() + static_cast<size_t>(offset)); from += second) {
    double residual = 0, largest = 0;
    for (size_t k = from; k < from + second; ++k) {
      const double d = static_cast<double>(at(k)) - a[k];
      residual += d * d;
      largest = std::max(largest, std::fabs(d));
    }
    std::printf("%8.1f  %12.1f  %10.1f  %8.1f\n", static_cast<double>(from) / file.rate,
                dbfs(residual / static_cast<double>(second)), level(a, from, second), largest * 32768);
  }
  const auto fade = static_cast<size_t>(0.01 * file.rate);
  std::vector<float> joined(a.begin(), a.begin() + static_cast<long>(join + second));
  for (size_t k = join - fade / 2; k < joined.size(); ++k) {
    const double t = std::min(1.0, static_cast<double>(k - (join - fade / 2)) / static_cast<double>(fade));
    joined[k] = static_cast<float>(std::cos(t * std::numbers::pi / 2) * a[k] + std::sin(t * std::numbers::pi / 2) * at(k));
  }
  double step = 0;
  for (size_t k = join - 10 * fade; k + fade <= join + 10 * fade; k += fade)
    step = std::max(step, std::fabs(level(joined, k, fade) - level(a, k, fade)));
  std::printf("joined with a 10 ms equal-power crossfade: largest 10 ms level step %.2f dB\n", step);
  return 0;
}
