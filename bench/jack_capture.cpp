// Records JACK ports to a 32-bit float WAV file, one channel per port in the
// order given, all from the same periods, for klick_compare.sh:
//   bench_jack_capture SECONDS FILE PORT [PORT ...]
// Every period lands in the file at its JACK frame time, counted from the
// first one recorded. A period the recorder did not get (an xrun, or a writer
// that fell behind) is left as silence, so every onset keeps its true
// distance from the others in the server's own time. Prints the server's
// xruns while recording and the frames left silent:
//   FILE: N xruns, M frames missed

#include <jack/jack.h>
#include <sndfile.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "audio/sample_ring.h"
#include "audio/spsc_ring.h"

namespace {

struct Period {
  jack_nframes_t frameTime = 0;  // JACK's frame time at the start of the period
  jack_nframes_t frames = 0;
};

// Shared between the process callback (producer), JACK's notification thread
// (xruns, shutdown) and the writer on the main thread.
struct Capture {
  jack_client_t* client = nullptr;
  std::vector<jack_port_t*> ports;
  audio::SampleRing samples;  // interleaved, one channel per port
  audio::SpscRing<Period> periods{1024};
  std::atomic<bool> recording{false};
  std::atomic<bool> serverGone{false};
  std::atomic<uint64_t> xruns{0};
};

int onProcess(jack_nframes_t frames, void* arg) {
  auto& c = *static_cast<Capture*>(arg);
  if (!c.recording.load(std::memory_order_acquire)) return 0;
  // A full ring drops the period; its frames come out silent like any other
  // period that never arrived.
  const size_t channels = c.ports.size();
  if (c.samples.writable() < frames * channels || c.periods.full()) return 0;
  const size_t at = c.samples.writeIndex();
  for (size_t ch = 0; ch < channels; ++ch) {
    const auto* in = static_cast<const float*>(jack_port_get_buffer(c.ports[ch], frames));
    for (jack_nframes_t i = 0; i < frames; ++i) c.samples.at(at + i * channels + ch) = in[i];
  }
  c.samples.commit(frames * channels);
  c.periods.push({jack_last_frame_time(c.client), frames});
  return 0;
}

int onXrun(void* arg) {
  auto& c = *static_cast<Capture*>(arg);
  if (c.recording.load(std::memory_order_acquire)) c.xruns.fetch_add(1, std::memory_order_relaxed);
  return 0;
}

void onShutdown(void* arg) { static_cast<Capture*>(arg)->serverGone.store(true); }

// Places periods at their frame times in the file until `total` frames are written.
class TimedWriter {
 public:
  TimedWriter(SNDFILE* file, int channels, int64_t total)
      : file_(file), channels_(channels), total_(total), zeros_(4096 * static_cast<size_t>(channels), 0.0f) {}

  bool done() const { return written_ >= total_; }
  int64_t missed() const { return missed_; }

  void write(const Period& p, const float* samples) {
    offset_ = started_ ? offset_ + static_cast<jack_nframes_t>(p.frameTime - lastFrameTime_) : 0;
    started_ = true;
    lastFrameTime_ = p.frameTime;
    if (offset_ > written_) {
      const int64_t gap = std::min(offset_, total_) - written_;
      silence(gap);
      missed_ += gap;
    }
    const int64_t skip = written_ - offset_;  // 0 unless periods overlap, which JACK's clock does not do
    const int64_t n = std::min<int64_t>(static_cast<int64_t>(p.frames) - skip, total_ - written_);
    if (n <= 0) return;
    sf_writef_float(file_, samples + skip * channels_, n);
    written_ += n;
  }

 private:
  void silence(int64_t frames) {
    for (int64_t left = frames; left > 0;) {
      const int64_t n = std::min<int64_t>(left, static_cast<int64_t>(zeros_.size()) / channels_);
      sf_writef_float(file_, zeros_.data(), n);
      left -= n;
    }
    written_ += frames;
  }

  SNDFILE* file_;
  int channels_;
  int64_t total_;
  std::vector<float> zeros_;
  int64_t written_ = 0, missed_ = 0, offset_ = 0;
  bool started_ = false;
  jack_nframes_t lastFrameTime_ = 0;
};

bool openClient(Capture& c, int ports) {
  c.client = jack_client_open("arbelune-capture", JackNoStartServer, nullptr);
  if (!c.client) return false;
  for (int p = 1; p <= ports; ++p) {
    c.ports.push_back(jack_port_register(c.client, ("in_" + std::to_string(p)).c_str(), JACK_DEFAULT_AUDIO_TYPE,
                                         JackPortIsInput, 0));
    if (!c.ports.back()) return false;
  }
  // A few seconds of slack for the writer; allocated before the callbacks run.
  c.samples.reset(static_cast<size_t>(jack_get_sample_rate(c.client)) * 4 * c.ports.size());
  jack_set_process_callback(c.client, onProcess, &c);
  jack_set_xrun_callback(c.client, onXrun, &c);
  jack_on_shutdown(c.client, onShutdown, &c);
  return jack_activate(c.client) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s SECONDS FILE PORT [PORT ...]\n", argv[0]);
    return 2;
  }
  const char* path = argv[2];
  const int ports = argc - 3;
  Capture c;
  if (!openClient(c, ports)) {
    std::fprintf(stderr, "cannot open a JACK client\n");
    return 1;
  }
  const double rate = jack_get_sample_rate(c.client);
  SF_INFO info{};
  info.samplerate = static_cast<int>(rate);
  info.channels = ports;
  info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  SNDFILE* file = sf_open(path, SFM_WRITE, &info);
  if (!file) {
    std::fprintf(stderr, "cannot write %s\n", path);
    return 1;
  }
  for (int p = 0; p < ports; ++p) {
    if (jack_connect(c.client, argv[3 + p], jack_port_name(c.ports[static_cast<size_t>(p)])) != 0) {
      std::fprintf(stderr, "cannot connect %s\n", argv[3 + p]);
      return 1;
    }
  }
  TimedWriter writer(file, ports, static_cast<int64_t>(std::atof(argv[1]) * rate));
  std::vector<float> period;
  c.recording.store(true, std::memory_order_release);
  while (!writer.done() && !c.serverGone.load()) {
    Period p;
    if (!c.periods.pop(p)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    period.resize(static_cast<size_t>(p.frames) * static_cast<size_t>(ports));
    c.samples.read(period.data(), period.size());
    writer.write(p, period.data());
  }
  c.recording.store(false, std::memory_order_release);
  jack_deactivate(c.client);
  jack_client_close(c.client);
  sf_close(file);
  if (!writer.done()) {
    std::fprintf(stderr, "the JACK server went away\n");
    return 1;
  }
  std::printf("%s: %llu xruns, %lld frames missed\n", path, static_cast<unsigned long long>(c.xruns.load()),
              static_cast<long long>(writer.missed()));
  return 0;
}
