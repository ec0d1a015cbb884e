// What a backing render does to pitch and timing, measured on synthesised
// inputs rendered to WAV exactly as "renderBackingFmt" renders them:
//  - pitch: harmonic tones from 55 to 1760 Hz at several rate and shift
//    pairs; the strongest frequency of one second from the middle of the
//    output against f0 × 2^(cents/1200), in cents;
//  - timing: 20 ms clicks every 0.5 s at rates 0.5, 0.75 and 1.5 with a
//    +200 cent shift; the worst onset error against the stretched grid, the
//    clicks found of 20, and the output length against the frames it must hold.
//   bench_render_quality [WORK_DIR]

#include <sndfile.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "modules/quenlow-audio/render/backing_render.h"
#include "tone_frequency.h"

namespace {

constexpr int kRate = 44100;

using Signal = std::function<double(double)>;

void writeWav(const std::string& path, const Signal& s, double seconds) {
  SF_INFO info{};
  info.samplerate = kRate;
  info.channels = 2;
  info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  std::vector<float> x(static_cast<size_t>(seconds * kRate) * 2);
  for (size_t i = 0; i < x.size() / 2; ++i) x[2 * i] = x[2 * i + 1] = static_cast<float>(s(static_cast<double>(i) / kRate));
  sf_writef_float(f, x.data(), static_cast<sf_count_t>(x.size() / 2));
  sf_close(f);
}

std::vector<float> readLeft(const std::string& path) {
  SF_INFO info{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  if (!f) return {};
  std::vector<float> x(static_cast<size_t>(info.frames * info.channels));
  sf_readf_float(f, x.data(), info.frames);
  sf_close(f);
  std::vector<float> left(static_cast<size_t>(info.frames));
  for (size_t i = 0; i < left.size(); ++i) left[i] = x[i * static_cast<size_t>(info.channels)];
  return left;
}

Signal harmonicTone(double f0) {
  return [f0](double t) {
    double v = 0;
    for (int h = 1; h <= 6; ++h) v += 0.3 / h * std::sin(2 * M_PI * f0 * h * t);
    return v;
  };
}

Signal clicks(double period) {
  return [period](double t) {
    const double in = std::fmod(t, period);
    return in < 0.02 ? 0.8 * std::exp(-in / 0.004) * std::sin(2 * M_PI * 1000 * in) : 0.0;
  };
}

std::vector<double> onsets(const std::vector<float>& x) {
  std::vector<double> found;
  long last = -1000000;
  for (size_t i = 0; i < x.size(); ++i) {
    if (std::fabs(x[i]) < 0.1f) continue;
    if (static_cast<long>(i) - last > static_cast<long>(0.1 * kRate)) found.push_back(static_cast<double>(i) / kRate);
    last = static_cast<long>(i);
  }
  return found;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string dir = argc > 1 ? argv[1] : "/tmp";
  const std::string in = dir + "/render-quality-in-" + std::to_string(::getpid()) + ".wav";
  const std::string out = dir + "/render-quality-out-" + std::to_string(::getpid()) + ".wav";
  struct Shift {
    double rate, cents;
  } shifts[] = {{0.75, 200}, {1, 1200}, {0.5, -700}, {1.5, 2400}};
  std::printf("pitch error (cents)\n%-8s", "f0");
  for (const Shift& s : shifts) std::printf("  r%.2f %+5.0fc", s.rate, s.cents);
  std::printf("\n");
  for (const double f0 : {55.0, 110.0, 220.0, 440.0, 1760.0}) {
    writeWav(in, harmonicTone(f0), 4);
    std::printf("%-8.0f", f0);
    for (const Shift& s : shifts) {
      const double expected = f0 * std::pow(2.0, s.cents / 1200);
      const auto left = renderBackingFile(in, out, s.rate, s.cents, std::string("wav")) ? readLeft(out) : std::vector<float>{};
      if (left.size() < static_cast<size_t>(2 * kRate)) {
        std::printf("  %12s", "failed");
        continue;
      }
      const size_t from = static_cast<size_t>(2.0 / s.rate * kRate) - static_cast<size_t>(kRate / 2);
      const double hz =
          bench::strongestFrequency(left.data() + from, static_cast<size_t>(kRate), kRate, expected * 0.9, expected * 1.1);
      std::printf("  %+12.3f", 1200 * std::log2(hz / expected));
    }
    std::printf("\n");
  }
  std::printf("\nclicks at +200 cents: worst onset error, clicks found, frames against the length due\n");
  writeWav(in, clicks(0.5), 10);
  for (const double rate : {0.5, 0.75, 1.5}) {
    const auto rendered = renderBackingFile(in, out, rate, 200, std::string("wav"));
    const auto left = rendered ? readLeft(out) : std::vector<float>{};
    const auto found = onsets(left);
    double worst = 0;
    for (size_t k = 0; k < found.size(); ++k) worst = std::max(worst, std::fabs(found[k] - 0.5 * static_cast<double>(k) / rate));
    const int64_t due = backingLength(10 * kRate, kRate, static_cast<float>(rate)).framesToRender;
    std::printf("rate %-5.2f %6.2f ms  %2zu of 20  %+lld\n", rate, worst * 1000, found.size(),
                static_cast<long long>(static_cast<int64_t>(left.size()) - due));
  }
  ::unlink(in.c_str());
  ::unlink(out.c_str());
  return 0;
}
