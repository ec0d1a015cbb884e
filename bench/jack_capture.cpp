// Captures one JACK port to a 32-bit float WAV file through the engine's
// input tap, for klick_compare.sh:
//   bench_jack_capture PORT SECONDS FILE
// Every captured frame is written, so the onsets keep their true distances.

#include <jack/jack.h>
#include <sndfile.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "audio/devices/jack_backend.h"
#include "audio/graph/audio_engine.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s PORT SECONDS FILE\n", argv[0]);
    return 2;
  }
  audio::JackOptions options;
  options.clientName = "arbelune-capture";
  options.connectPhysicalPorts = false;
  auto jack = std::make_shared<audio::JackBackend>(options);
  audio::AudioEngine engine(jack);
  const double rate = engine.outputNode().inputFormat(0).sampleRate;
  SF_INFO info{};
  info.samplerate = static_cast<int>(rate);
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  SNDFILE* file = sf_open(argv[3], SFM_WRITE, &info);
  if (!file || rate <= 0) {
    std::fprintf(stderr, "cannot capture\n");
    return 1;
  }
  const auto frames = static_cast<int64_t>(std::atof(argv[2]) * rate);
  std::atomic<int64_t> written{0};
  std::atomic<bool> started{false};
  engine.inputNode().installTap(0, 1024, std::nullopt, [&](const audio::PCMBuffer& b, const audio::AudioTime&) {
    if (!started || written >= frames) return;
    const auto n = std::min<int64_t>(b.frameLength(), frames - written);
    sf_writef_float(file, b.channel(0), n);
    written += n;
  });
  if (!engine.start()) return 1;
  jack_client_t* patch = jack_client_open("arbelune-capture-patch", JackNoStartServer, nullptr);
  if (!patch || jack_connect(patch, argv[1], jack->inputPortNames().at(0).c_str()) != 0) {
    std::fprintf(stderr, "cannot connect %s\n", argv[1]);
    return 1;
  }
  jack_client_close(patch);
  started = true;
  while (written < frames) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  engine.stop();
  sf_close(file);
  if (engine.inputNode().overruns() > 0) std::fprintf(stderr, "%llu overruns\n", static_cast<unsigned long long>(engine.inputNode().overruns()));
  return 0;
}
