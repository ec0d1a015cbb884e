// Offline backing renders of a 30 s stereo mix at rate 0.75 and +200 cents,
// to each encoding: the time-stretch dominates, the encoders add their share.

#include <benchmark/benchmark.h>
#include <sndfile.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "modules/quenlow-audio/render/backing_render.h"

namespace {

constexpr int kRate = 44100;
constexpr int kSeconds = 30;

const std::string& mixPath() {
  // A static initialiser builds the file once per process on first use, so every benchmark renders
  // from the same 30 s mix and writing it stays out of the timed loops; the pid in the name keeps
  // parallel runs apart.
  static const std::string path = [] {
    const std::string p = std::filesystem::temp_directory_path() / ("zv-bench-mix-" + std::to_string(::getpid()) + ".wav");
    SF_INFO info{};
    info.samplerate = kRate;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* f = sf_open(p.c_str(), SFM_WRITE, &info);
    std::vector<float> data(static_cast<size_t>(kRate) * kSeconds * 2);
    for (size_t i = 0; i < data.size() / 2; ++i) {
      const double t = static_cast<double>(i) / kRate;
      // A click decaying every half second (120 bpm) gives the stretcher transients on top of the
      // steady tones.
      const double click = std::fmod(t, 0.5) < 0.02 ? 0.5 * std::exp(-std::fmod(t, 0.5) / 0.004) : 0;
      // Left and right carry different tones, so the two channels are not identical.
      data[2 * i] = static_cast<float>(0.2 * std::sin(2 * M_PI * 220 * t) + 0.1 * std::sin(2 * M_PI * 330 * t) + click);
      data[2 * i + 1] = static_cast<float>(0.2 * std::sin(2 * M_PI * 277 * t) + click);
    }
    sf_writef_float(f, data.data(), static_cast<sf_count_t>(data.size() / 2));
    sf_close(f);
    return p;
  }();
  return path;
}

void renderTo(benchmark::State& state, const std::string& format, const std::string& ext) {
  const std::string out = std::filesystem::temp_directory_path() / ("zv-bench-out-" + std::to_string(::getpid()) + ext);
  for (auto _ : state) {
    // Each iteration overwrites the same output file, and removing it after the loop stays outside
    // the timed region.
    const auto rendered = renderBackingFile(mixPath(), out, 0.75, 200, format);
    if (!rendered) state.SkipWithError("render failed");
    benchmark::DoNotOptimize(rendered);
  }
  // Seconds of output per second of wall time.
  state.counters["xRealtime"] =
      benchmark::Counter(kSeconds / 0.75 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  std::filesystem::remove(out);
}

void BM_RenderWav(benchmark::State& s) { renderTo(s, "wav", ".wav"); }
void BM_RenderAiff(benchmark::State& s) { renderTo(s, "aiff", ".aiff"); }
void BM_RenderAlac(benchmark::State& s) { renderTo(s, "alac", ".m4a"); }
void BM_RenderAac(benchmark::State& s) { renderTo(s, "m4a", ".m4a"); }
void BM_RenderMp3(benchmark::State& s) { renderTo(s, "mp3", ".mp3"); }

// Two iterations each, timed by the wall clock rather than CPU time, which matches the xRealtime
// counter.
BENCHMARK(BM_RenderWav)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_RenderAiff)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_RenderAlac)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_RenderAac)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_RenderMp3)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
