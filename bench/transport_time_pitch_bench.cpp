// Real-time factor of the two-track player's audio path: two files streamed
// from disk as segments, each through its own time-pitch unit (+200 cents)
// into the main mixer, rendered offline on this thread. The counter
// "realtime_x" is seconds of output per second of wall time.

#include <benchmark/benchmark.h>
#include <sndfile.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "audio/devices/null_backend.h"
#include "audio/files/audio_file_reader.h"
#include "audio/graph/audio_engine.h"
#include "audio/graph/player_node.h"
#include "audio/graph/segment_stream.h"
#include "audio/graph/time_pitch_node.h"

namespace {

using namespace audio;

constexpr double kRate = 48000;
constexpr double kFileSeconds = 30;
constexpr uint32_t kBlock = 512;
constexpr float kPitchCents = 200;

// A stereo file of two tones and a little noise, so the stretcher has partials and transients to work on.
std::string writeTrack(const std::string& name, double hz) {
  const std::string path =
      (std::filesystem::temp_directory_path() / ("zv-bench-" + std::to_string(::getpid()) + "-" + name + ".wav")).string();
  SF_INFO info{};
  info.samplerate = static_cast<int>(kRate);
  info.channels = 2;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  const auto frames = static_cast<int64_t>(kFileSeconds * kRate);
  std::vector<float> data(static_cast<size_t>(frames) * 2);
  uint32_t noise = 1;
  for (int64_t i = 0; i < frames; ++i) {
    noise = noise * 1664525u + 1013904223u;
    const double t = static_cast<double>(i) / kRate;
    const double v = 0.3 * std::sin(2 * std::numbers::pi * hz * t) + 0.1 * std::sin(2 * std::numbers::pi * 3 * hz * t) +
                     0.02 * (static_cast<double>(noise >> 8) / (1 << 24) - 0.5);
    data[static_cast<size_t>(i) * 2] = data[static_cast<size_t>(i) * 2 + 1] = static_cast<float>(v);
  }
  sf_writef_float(f, data.data(), frames);
  sf_close(f);
  return path;
}

struct Chain {
  std::shared_ptr<PlayerNode> player = std::make_shared<PlayerNode>();
  std::shared_ptr<TimePitchNode> timePitch = std::make_shared<TimePitchNode>();
  std::shared_ptr<AudioFileReader> file;
};

class TwoTracks {
 public:
  explicit TwoTracks(double rate) : engine_(std::make_shared<NullBackend>(NullBackend::Options{})), rate_(rate) {
    engine_.enableManualRenderingMode(AudioFormat::stereo(kRate), kBlock);
    const std::string paths[2] = {writeTrack("a", 440), writeTrack("b", 330)};
    for (int i = 0; i < 2; ++i) {
      Chain& c = chains_[i];
      c.file = AudioFileReader::open(paths[i]);
      std::filesystem::remove(paths[i]);  // the reader keeps its descriptor
      engine_.attach(c.player);
      engine_.attach(c.timePitch);
      engine_.connect(*c.player, *c.timePitch, c.file->processingFormat());
      engine_.connect(*c.timePitch, engine_.mainMixerNode(), c.file->processingFormat());
      c.timePitch->setRate(static_cast<float>(rate));
      c.timePitch->setPitchCents(kPitchCents);
      c.timePitch->setOverlap(32);
    }
    engine_.start();
    block_ = PCMBuffer::make(AudioFormat::stereo(kRate), kBlock);
  }
  ~TwoTracks() { engine_.stop(); }

  // Both tracks from their first frame, as a play or a seek does.
  void restart() {
    for (Chain& c : chains_) {
      c.player->stop();
      c.timePitch->reset();
      c.player->scheduleSegment(c.file, 0, static_cast<uint32_t>(c.file->length()));
      c.player->play();
    }
    consumedSec_ = 0;
  }
  // One second of output; the file data it takes comes off the disk meanwhile.
  void renderSecond() {
    if ((consumedSec_ + 1) * rate_ > kFileSeconds - 1) restart();
    for (uint32_t done = 0; done < kRate; done += kBlock) {
      SegmentPrefetcher::shared().pump();
      engine_.renderOffline(kBlock, *block_);
    }
    consumedSec_ += 1;
  }

 private:
  AudioEngine engine_;
  double rate_;
  Chain chains_[2];
  std::shared_ptr<PCMBuffer> block_;
  double consumedSec_ = 0;
};

void BM_TwoTrackTimePitch(benchmark::State& state) {
  const double rate = static_cast<double>(state.range(0)) / 100;
  TwoTracks tracks(rate);
  tracks.restart();
  tracks.renderSecond();  // past the stretchers' start-up
  for (auto _ : state) tracks.renderSecond();
  state.counters["realtime_x"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.SetLabel("rate " + std::to_string(rate).substr(0, 4) + ", +200 cents, 2 stereo tracks");
}
BENCHMARK(BM_TwoTrackTimePitch)->Arg(50)->Arg(75)->Arg(150)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
