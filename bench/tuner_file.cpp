// Runs the live tuner over an audio file as the input tap would feed it:
// channel 0 in 1024-frame buffers, at most one analysis per 20 ms of input.
// Prints one line per "onTuner" event: seconds, hz, clarity, refined (0/1);
// the analysis time goes to standard error.
//   bench_tuner_file FILE [BUFFER_FRAMES]

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "audio/files/audio_file_reader.h"
#include "bench/tuner_harness.h"

namespace {
double numberIn(const nm::Object& body, const char* key) {
  const nm::Value* v = nm::find(body, key);
  return v && v->isNumber() ? *v->getIf<double>() : 0;
}
}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FILE [BUFFER_FRAMES]\n", argv[0]);
    return 2;
  }
  const auto frames = static_cast<uint32_t>(argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 1024);
  auto reader = audio::AudioFileReader::open(argv[1]);
  if (!reader || frames == 0) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 1;
  }
  auto buffer = audio::PCMBuffer::make(reader->processingFormat(), frames);
  if (!buffer) return 1;
  zvbench::TunerHarness tuner([](double seconds, const nm::Object& body) {
    const nm::Value* refined = nm::find(body, "refined");
    std::printf("%.6f %.6f %.4f %d\n", seconds, numberIn(body, "hz"), numberIn(body, "clarity"),
                refined && refined->isBool() && *refined->getIf<bool>() ? 1 : 0);
  });
  double analysing = 0;
  while (reader->read(*buffer, frames) > 0) {
    const auto start = std::chrono::steady_clock::now();
    tuner.feed(*buffer);
    analysing += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  std::fprintf(stderr, "analysis %.3f ms\n", analysing * 1e3);
  return 0;
}
