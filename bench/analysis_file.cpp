// Runs one file analysis as the audio module does and prints its answer and
// wall time (file opening included):
//   bench_analysis_file tempo|tuning|waveform|peaks FILE
// tempo: "bpm B confidence C ms T"; tuning: "cents C a4 A confidence F peaks N ms T";
// waveform (2000 buckets): "buckets N ms T"; peaks (512 frames a bin):
// "bins N bytes M ms T". A null answer prints "null ms T".

#include <chrono>
#include <cstdio>
#include <string>

#include "audio/files/audio_file_reader.h"
#include "modules/quenlow-audio/analysis/peaks.h"
#include "modules/quenlow-audio/analysis/tempo.h"
#include "modules/quenlow-audio/analysis/tuning_offset.h"
#include "modules/quenlow-audio/analysis/waveform.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s tempo|tuning|waveform|peaks FILE\n", argv[0]);
    return 2;
  }
  const std::string mode = argv[1];
  const auto start = std::chrono::steady_clock::now();
  const auto reader = audio::AudioFileReader::open(argv[2]);
  std::string answer = "null";
  char line[256];
  if (reader && mode == "tempo") {
    if (const auto t = detectTempo(*reader)) {
      std::snprintf(line, sizeof line, "bpm %.3f confidence %.3f", t->bpm, t->confidence);
      answer = line;
    }
  } else if (reader && mode == "tuning") {
    if (const auto t = detectTuningOffset(*reader)) {
      std::snprintf(line, sizeof line, "cents %.2f a4 %.2f confidence %.3f peaks %lld", t->centsOffset, t->a4Hz,
                    t->confidence, static_cast<long long>(t->peaks));
      answer = line;
    }
  } else if (reader && mode == "waveform") {
    const auto w = waveformEnvelope(*reader, 2000);
    if (!w.empty()) answer = "buckets " + std::to_string(w.size());
  } else if (reader && mode == "peaks") {
    if (const auto p = buildWaveformPeaks(*reader, 512))
      answer = "bins " + std::to_string(p->bins) + " bytes " + std::to_string(p->bytes.size());
  }
  const auto ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  std::printf("%s ms %.1f\n", answer.c_str(), ms);
  return 0;
}
