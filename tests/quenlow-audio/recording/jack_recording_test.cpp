// A take on the private JACK dummy server: a client of the test's own plays
// a known tone into the engine's capture port while the metronome plays,
// and the take holds it.

#include <gtest/gtest.h>
#include <jack/jack.h>
#include <sndfile.h>

#include <atomic>
#include <cmath>
#include <thread>

#include "audio/jack_clients.h"
#include "tests/audio/devices/test_backend_support.h"
#include "tests/quenlow-audio/feature_access.h"
#include "tests/quenlow-audio/jack_module.h"

namespace {

constexpr double kToneHz = 440;
constexpr float kToneAmplitude = 0.5f;

// A JACK client with one output port that plays a sine from its first cycle.
class ToneClient {
 public:
  ToneClient() {
    client_ = jack_client_open("arbelune-test-tone", JackNoStartServer, nullptr);
    if (!client_) return;
    port_ = jack_port_register(client_, "out", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    rate_ = jack_get_sample_rate(client_);
    jack_set_process_callback(client_, &ToneClient::process, this);
    jack_activate(client_);
  }
  ~ToneClient() {
    if (client_) jack_client_close(client_);
  }
  bool ready() const { return client_ && port_; }
  std::string portName() const { return jack_port_name(port_); }
  jack_client_t* client() const { return client_; }

 private:
  static int process(jack_nframes_t frames, void* self) {
    const audio::jack::ProcessScope scope;
    auto* t = static_cast<ToneClient*>(self);
    auto* out = static_cast<float*>(jack_port_get_buffer(t->port_, frames));
    for (jack_nframes_t i = 0; i < frames; ++i, ++t->frame_)
      out[i] = kToneAmplitude * static_cast<float>(std::sin(2 * M_PI * kToneHz * static_cast<double>(t->frame_) / t->rate_));
    return 0;
  }
  jack_client_t* client_ = nullptr;
  jack_port_t* port_ = nullptr;
  double rate_ = 48000;
  int64_t frame_ = 0;
};

TEST(JackRecording, ATakeHoldsTheToneAnotherClientPlaysIntoTheCapturePort) {
  if (!audio::test::useTestJackServer()) GTEST_SKIP() << "ARBELUNE_TEST_JACK_SERVER is not set";
  const auto [jack, module] = zvtest::makeJackModule();
  auto& m = *module;
  // The metronome runs first, so the engine's stream is open for output
  // only when the take asks for the input.
  m.stateQueue().sync([&] {
    m.handleModuleCreate();
    m.metronome().startMetronomeLocked(std::nullopt, 0);
  });
  ASSERT_TRUE(m.core().engine().isRunning());
  audio::test::TempDir dir;
  const std::string take = dir.path() + "/jack-take.wav";

  std::atomic<int> started{-1};
  m.recorder().startRecordingInternal(take, 10, nm::Promise([&](nm::Settlement s) { started = s.value == nm::Value(true); }));
  ASSERT_TRUE(audio::test::waitUntil([&] { return started >= 0; }));
  ASSERT_EQ(started, 1);
  ToneClient tone;
  ASSERT_TRUE(tone.ready());
  const auto inputs = jack->inputPortNames();
  ASSERT_FALSE(inputs.empty());
  ASSERT_EQ(jack_connect(tone.client(), tone.portName().c_str(), inputs[0].c_str()), 0);
  // One second of tone after the connection.
  const auto framesNow = [&] {
    return zvtest::state(m.recorder()).framesWritten();
  };
  const int64_t atConnect = framesNow();
  ASSERT_TRUE(audio::test::waitUntil([&] { return framesNow() >= atConnect + 48000; }, std::chrono::seconds(10)));

  std::optional<nm::Value> description;
  std::atomic<bool> stopped{false};
  m.recorder().stopRecordingInternal(nm::Promise([&](nm::Settlement s) {
    description = s.value;
    stopped = true;
  }));
  ASSERT_TRUE(audio::test::waitUntil([&] { return stopped.load(); }));
  const auto& d = *description->getIf<nm::Object>();
  EXPECT_EQ(*nm::find(d, "writeFailed"), nm::Value(false));
  EXPECT_EQ(*nm::find(d, "bpm"), nm::Value(120.0));
  EXPECT_EQ(*nm::find(d, "sampleRate"), nm::Value(48000.0));
  EXPECT_EQ(m.core().engine().inputNode().overruns(), 0u);
  m.stateQueue().sync([&] { m.metronome().stopMetronomeLocked(); });

  SF_INFO info{};
  SNDFILE* f = sf_open(take.c_str(), SFM_READ, &info);
  ASSERT_NE(f, nullptr);
  std::vector<float> samples(static_cast<size_t>(info.frames * info.channels));
  sf_readf_float(f, samples.data(), info.frames);
  sf_close(f);
  EXPECT_DOUBLE_EQ(*nm::find(d, "durationSec")->getIf<double>(), static_cast<double>(info.frames) / 48000);
  // The tone's level, and its pitch from the rising zero crossings after the
  // connection took effect (the take begins with silence).
  const auto ch = static_cast<size_t>(info.channels);
  float peak = 0;
  int64_t firstRise = -1, lastRise = -1, rises = 0;
  for (size_t i = 1; i < static_cast<size_t>(info.frames); ++i) {
    peak = std::max(peak, std::fabs(samples[i * ch]));
    if (samples[(i - 1) * ch] < 0 && samples[i * ch] >= 0) {
      if (firstRise < 0) firstRise = static_cast<int64_t>(i);
      lastRise = static_cast<int64_t>(i);
      ++rises;
    }
  }
  ASSERT_GT(rises, 100);
  const double hz = static_cast<double>(rises - 1) * 48000 / static_cast<double>(lastRise - firstRise);
  std::printf("JACK take: %lld frames, peak %.4f, %.3f Hz\n", static_cast<long long>(info.frames), peak, hz);
  EXPECT_NEAR(peak, kToneAmplitude, 0.01);
  EXPECT_NEAR(hz, kToneHz, 0.5);
}

}  // namespace
