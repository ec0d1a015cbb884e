// Calibration on the private JACK dummy server, through a loop that a client
// of the test's own closes with a known delay: the engine's output goes into
// the delay line, and what comes out of it into the engine's input. The
// answer is the delay line's frames, plus the one period by which JACK
// breaks the cycle of the graph, plus where the onset rule places the start
// of the accent click.

#include <gtest/gtest.h>
#include <jack/jack.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <thread>
#include <vector>

#include "audio/devices/jack_backend.h"
#include "audio/jack_clients.h"
#include "modules/quenlow-audio/quenlow_audio_module.h"
#include "tests/audio/devices/test_backend_support.h"
#include "tests/quenlow-audio/calibration/click_onset.h"
#include "tests/quenlow-audio/jack_engine_ports.h"

namespace {

// Hears its input `delay` frames later on its output. The engine's ports
// come and go with each run, so a thread of its own keeps the loop wired.
class DelayLoop {
 public:
  explicit DelayLoop(uint32_t delay) : ring_(std::max<uint32_t>(delay, 1), 0.0f), delay_(delay) {
    client_ = jack_client_open("arbelune-test-delay", JackNoStartServer, nullptr);
    if (!client_) return;
    in_ = jack_port_register(client_, "in", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    out_ = jack_port_register(client_, "out", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    jack_set_process_callback(client_, &DelayLoop::process, this);
    jack_set_xrun_callback(client_, [](void* self) { return ++static_cast<DelayLoop*>(self)->xruns_, 0; }, this);
    jack_activate(client_);
    wiring_ = std::thread([this] {
      while (!done_) {
        // EEXIST once wired: harmless.
        if (const auto out = zvtest::engineJackPort(client_, "out_1")) jack_connect(client_, out->c_str(), jack_port_name(in_));
        if (const auto in = zvtest::engineJackPort(client_, "in_1")) jack_connect(client_, jack_port_name(out_), in->c_str());
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    });
  }
  ~DelayLoop() {
    done_ = true;
    if (wiring_.joinable()) wiring_.join();
    if (client_) jack_client_close(client_);
  }
  bool ready() const { return client_ && in_ && out_; }
  uint32_t period() const { return jack_get_buffer_size(client_); }
  // Cycles the server ran late: time lost between the played and the captured click.
  int xruns() const { return xruns_.load(); }

 private:
  static int process(jack_nframes_t frames, void* self) {
    const audio::jack::ProcessScope scope;
    auto* d = static_cast<DelayLoop*>(self);
    const auto* in = static_cast<const float*>(jack_port_get_buffer(d->in_, frames));
    auto* out = static_cast<float*>(jack_port_get_buffer(d->out_, frames));
    for (jack_nframes_t i = 0; i < frames; ++i) {
      if (d->delay_ == 0) {
        out[i] = in[i];
        continue;
      }
      out[i] = d->ring_[d->pos_];
      d->ring_[d->pos_] = in[i];
      d->pos_ = (d->pos_ + 1) % d->delay_;
    }
    return 0;
  }

  jack_client_t* client_ = nullptr;
  jack_port_t* in_ = nullptr;
  jack_port_t* out_ = nullptr;
  std::vector<float> ring_;
  const uint32_t delay_;
  size_t pos_ = 0;
  std::atomic<int> xruns_{0};
  std::atomic<bool> done_{false};
  std::thread wiring_;
};

double calibrateOnce(QuenlowAudioModule& m) {
  std::atomic<bool> done{false};
  double ms = 0;
  m.calibration().calibrateInternal(nm::Promise([&](nm::Settlement s) {
    ms = s.value.isNumber() ? *s.value.getIf<double>() : -2;
    done = true;
  }));
  EXPECT_TRUE(audio::test::waitUntil([&] { return done.load(); }, std::chrono::seconds(5)));
  return ms;
}

class JackCalibration : public ::testing::TestWithParam<uint32_t> {};

TEST_P(JackCalibration, AnswersTheLoopsDelayPlusOnePeriodPlusTheClicksOnset) {
  if (!audio::test::useTestJackServer()) GTEST_SKIP() << "ARBELUNE_TEST_JACK_SERVER is not set";
  const uint32_t extra = GetParam();
  DelayLoop loop(extra);
  ASSERT_TRUE(loop.ready());
  audio::JackOptions options;
  options.connectPhysicalPorts = false;
  QuenlowAudioEnvironment env;
  env.backend = std::make_shared<audio::JackBackend>(options);
  auto module = QuenlowAudioModule::make({}, env);
  module->describe();
  auto& m = *module;
  m.stateQueue().sync([&] { m.handleModuleCreate(); });
  ASSERT_TRUE(m.metronome().sounds().accentClick());

  const double rate = m.core().engineRate();
  const int64_t onset = zvtest::clickOnsetFrame(**m.metronome().sounds().accentClick());
  const double expectedMs = static_cast<double>(extra + loop.period() + onset) * 1000 / rate;
  std::printf("JACK calibration, D = %u frames, period %u, click onset %lld frames: expected %.4f ms\n", extra,
              loop.period(), static_cast<long long>(onset), expectedMs);
  // Both ends of the delay are counted in the server's frames, so neither
  // a busy machine nor a cycle the server ran late moves the answer: every
  // run is judged, to one sample.
  double worst = 0;
  for (int run = 1; run <= 10; ++run) {
    const int xrunsBefore = loop.xruns();
    const double ms = calibrateOnce(m);
    const int xruns = loop.xruns() - xrunsBefore;
    std::printf("  run %2d: %.4f ms (%+.4f), %d xruns\n", run, ms, ms - expectedMs, xruns);
    worst = std::max(worst, std::fabs(ms - expectedMs));
    EXPECT_NEAR(ms, expectedMs, 1000 / rate) << "run " << run;
  }
  std::printf("  worst difference over 10 runs: %.4f ms\n", worst);
  // Idle again: nothing keeps the engine open.
  EXPECT_TRUE(audio::test::waitUntil([&] { return !m.core().engine().isRunning(); }));
}

INSTANTIATE_TEST_SUITE_P(Delays, JackCalibration, ::testing::Values(480u, 2400u));

}  // namespace
