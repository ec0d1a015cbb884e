// Fitting four 400 ms count-in words to the beat at 60, 120 and 240 bpm: the
// first fitting at a tempo compresses, a repeat finds the cache.

#include <benchmark/benchmark.h>

#include <cmath>

#include "audio/devices/null_backend.h"
#include "modules/quenlow-audio/quenlow_audio_module.h"
#include "platform/manual_queue.h"
#include "tests/quenlow-audio/feature_access.h"

namespace {

// Gives the count-in four voiced 19200-frame buffers, one per count, and sets the metronome's bpm
// directly through the test access, so prepareCountInBuffers has words to fit.
std::shared_ptr<QuenlowAudioModule> makeModule(double bpm) {
  audio::NullBackend::Options o;
  o.mode = audio::NullBackend::Mode::Manual;
  QuenlowAudioEnvironment env;
  env.stateQueue = platform::ManualQueue::make("state");
  env.backend = std::make_shared<audio::NullBackend>(o);
  auto m = QuenlowAudioModule::make({}, env);
  m->handleModuleCreate();
  const auto countIn = FeatureTestAccess::state(m->countIn());
  for (int k = 0; k < 4; ++k) {  // a voiced 400 ms "word" per count
    auto b = audio::PCMBuffer::make(audio::AudioFormat::mono(m->core().engineRate()), 19200);
    // The frequency step differs for each word (0.05 to 0.08 radians a sample), so the four
    // buffers are not identical.
    for (uint32_t i = 0; i < 19200; ++i) b->channel(0)[i] = 0.5f * std::sin(i * (0.05f + 0.01f * k));
    b->setFrameLength(19200);
    countIn.voiceBuffers.push_back(b);
  }
  countIn.countInWords = {0, 1, 2, 3};
  countIn.countInTicksRemaining = 4;
  FeatureTestAccess::state(m->metronome()).bpm = bpm;
  return m;
}

void prepareCountInBuffers(QuenlowAudioModule& m) {
  m.countIn().prepareCountInBuffers(m.metronome().settings(), m.metronome().currentBpm());
}

void BM_FitCountInFirst(benchmark::State& state) {
  auto m = makeModule(static_cast<double>(state.range(0)));
  for (auto _ : state) {
    // Clearing the cache inside the loop makes every iteration fit all the words from scratch.
    FeatureTestAccess::state(m->countIn()).countInCache.clear();
    prepareCountInBuffers(*m);
  }
}
// Each argument is the bpm, which is read back through state.range(0).
BENCHMARK(BM_FitCountInFirst)->Arg(60)->Arg(120)->Arg(240)->Unit(benchmark::kMillisecond);

void BM_FitCountInCached(benchmark::State& state) {
  auto m = makeModule(static_cast<double>(state.range(0)));
  // One untimed call fills the cache, so the loop times only repeats that find it.
  prepareCountInBuffers(*m);
  for (auto _ : state) prepareCountInBuffers(*m);
}
BENCHMARK(BM_FitCountInCached)->Arg(60)->Arg(120)->Arg(240)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
