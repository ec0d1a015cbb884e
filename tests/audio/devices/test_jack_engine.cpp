// The engine on the private JACK dummy server, its output looped back into
// its input: a player's click scheduled by host time lands on the expected
// captured sample.

#include <gtest/gtest.h>
#include <jack/jack.h>

#include <cmath>
#include <condition_variable>
#include <mutex>

#include "audio/devices/jack_backend.h"
#include "audio/graph/audio_engine.h"
#include "audio/graph/player_node.h"
#include "tests/audio/devices/test_backend_support.h"

namespace audio::test {
namespace {

struct Captured {
  std::mutex m;
  std::vector<int64_t> clicks;  // input frames where a click came back
};

BufferRef impulse(double rate) {
  auto b = PCMBuffer::make(AudioFormat::mono(rate), 1);
  b->channel(0)[0] = 0.8f;
  b->setFrameLength(1);
  return b;
}

TEST(JackEngine, ClickScheduledByHostTimeLandsOnItsSample) {
  if (!useTestJackServer()) GTEST_SKIP() << "ARBELUNE_TEST_JACK_SERVER is not set";
  JackOptions options;
  options.connectPhysicalPorts = false;
  auto jack = std::make_shared<JackBackend>(options);
  AudioEngine engine(jack);
  const double rate = engine.outputNode().inputFormat(0).sampleRate;
  ASSERT_GT(rate, 0);

  Captured captured;
  engine.inputNode().installTap(0, 256, std::nullopt, [&](const PCMBuffer& b, const AudioTime& t) {
    std::lock_guard lock(captured.m);
    for (uint32_t i = 0; i < b.frameLength(); ++i) {
      if (b.channel(0)[i] > 0.5f) captured.clicks.push_back(t.sampleTime + i);
    }
  });
  auto player = std::make_shared<PlayerNode>();
  engine.attach(player);
  engine.connect(*player, engine.mainMixerNode(), AudioFormat::mono(rate));
  ASSERT_TRUE(engine.start());
  const auto outs = jack->outputPortNames();
  const auto ins = jack->inputPortNames();
  ASSERT_FALSE(outs.empty());
  ASSERT_FALSE(ins.empty());
  jack_client_t* patch = jack_client_open("arbelune-test-loop", JackNoStartServer, nullptr);
  ASSERT_NE(patch, nullptr);
  ASSERT_EQ(jack_connect(patch, outs[0].c_str(), ins[0].c_str()), 0);
  jack_client_close(patch);
  player->play();
  ASSERT_TRUE(waitUntil([&] { return player->lastRenderTime().has_value(); }));

  // Places a click a little ahead, off any cycle boundary, and answers the
  // engine frame it must play on by the anchor of the last render.
  const auto clickAhead = [&](double seconds) {
    const AudioTime last = *player->lastRenderTime();
    const HostTime at = platform::HostClock::offset(last.hostTime, seconds);
    player->scheduleBuffer(impulse(rate), AudioTime::fromHost(at));
    return last.sampleTime + std::llround(static_cast<double>(at - last.hostTime) * rate / 1e9);
  };
  const auto waitForClicks = [&](size_t n) {
    return waitUntil([&] {
      std::lock_guard lock(captured.m);
      return captured.clicks.size() >= n;
    });
  };

  const int64_t first = clickAhead(0.1);
  ASSERT_TRUE(waitForClicks(1));
  const int64_t loop = captured.clicks[0] - first;
  EXPECT_GE(loop, 0);
  const int64_t second = clickAhead(0.1234567);
  ASSERT_TRUE(waitForClicks(2));
  engine.stop();
  std::printf("JACK engine loop: %lld frames; second click landed %lld frames from its expected sample\n",
              static_cast<long long>(loop), static_cast<long long>(captured.clicks[1] - second - loop));
  EXPECT_EQ(captured.clicks[1] - second, loop);
}

}  // namespace
}  // namespace audio::test
