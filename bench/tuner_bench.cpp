// The tuner's cost on the audio input thread: one analysis of each kind, and
// the whole per-buffer step (slide the window, maybe analyse, send) for the
// tap's 1024-frame buffers, where every buffer is analysed, and for short
// buffers, where most only slide the window.

#include <benchmark/benchmark.h>

#include "bench/tuner_harness.h"
#include "modules/quenlow-audio/tuner/phase_refiner.h"
#include "modules/quenlow-audio/tuner/pitch_detector.h"
#include "tests/quenlow-audio/tone_synth.h"

namespace {
constexpr double kRate = 48000;

void BM_Detect(benchmark::State& state) {
  const auto n = static_cast<size_t>(state.range(0));
  auto detector = PitchDetector::make(n);
  const auto x = zvtest::synthTone(zvtest::harmonicTone(110), kRate, n);
  for (auto _ : state) {
    auto pitch = detector->detect(x.data(), kRate, n > 4096 ? 40 : 55, 1500, 0.004f, 0.5f, 110);
    benchmark::DoNotOptimize(pitch);
  }
}
BENCHMARK(BM_Detect)->Arg(4096)->Arg(8192)->Unit(benchmark::kMicrosecond);

void BM_Refine(benchmark::State& state) {
  auto refiner = PhaseRefiner::make(4096);
  const auto a = zvtest::synthTone(zvtest::sine(440), kRate, 4096);
  const auto b = zvtest::synthTone(zvtest::sine(440), kRate, 4096, 1024);
  int64_t end = 4096;
  for (auto _ : state) {
    auto f = refiner->refine((end / 1024) % 2 ? b.data() : a.data(), end, 440, kRate);
    benchmark::DoNotOptimize(f);
    end += 1024;
  }
}
BENCHMARK(BM_Refine)->Unit(benchmark::kMicrosecond);

// range(0): buffer frames; range(1): tone frequency (below 120 Hz both detectors run).
void BM_TunerPerBuffer(benchmark::State& state) {
  const auto frames = static_cast<uint32_t>(state.range(0));
  const auto hz = static_cast<double>(state.range(1));
  constexpr size_t kBuffers = 64;
  const auto tone = zvtest::synthTone(zvtest::sine(hz), kRate, frames * kBuffers);
  std::vector<std::shared_ptr<audio::PCMBuffer>> buffers;
  for (size_t i = 0; i < kBuffers; ++i) {
    buffers.push_back(audio::PCMBuffer::make(audio::AudioFormat::mono(kRate), frames));
    std::copy_n(tone.begin() + static_cast<std::ptrdiff_t>(i * frames), frames, buffers.back()->channel(0));
    buffers.back()->setFrameLength(frames);
  }
  int64_t events = 0;
  zvbench::TunerHarness tuner([&](double, const nm::Object&) { ++events; });
  size_t next = 0;
  for (auto _ : state) {
    tuner.feed(*buffers[next]);
    next = (next + 1) % kBuffers;
  }
  state.counters["events/buffer"] = benchmark::Counter(static_cast<double>(events) / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_TunerPerBuffer)
    ->Args({1024, 440})
    ->Args({1024, 60})
    ->Args({1024, 45})  // past the short window's range: handed to the long one every time
    ->Args({128, 440})
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
