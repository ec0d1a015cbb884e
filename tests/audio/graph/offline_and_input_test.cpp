// Manual (offline) rendering, and the input tap on a looped-back device.

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include <sndfile.h>
#include <unistd.h>

#include "tests/audio/graph/engine_fixture.h"

namespace audio::testing {
namespace {

TEST(ManualRendering, RendersTheGraphOnTheCallersThreadWithVirtualTime) {
  // Default options; the graph is pulled by renderOffline rather than by the device.
  AudioEngine engine(std::make_shared<NullBackend>(NullBackend::Options{}));
  ASSERT_TRUE(engine.enableManualRenderingMode(AudioFormat::stereo(44100), 4096));
  // An empty format is refused even after a valid enable.
  EXPECT_FALSE(engine.enableManualRenderingMode(AudioFormat{}, 4096));
  auto player = std::make_shared<PlayerNode>();
  engine.attach(player);
  engine.connect(*player, engine.mainMixerNode(), AudioFormat::mono(44100));
  std::vector<float> ramp(6000);
  // The ramp peaks at 5999 / 12000 ≈ 0.5, below the 0.99 onset threshold, so only the timed
  // impulse counts as an onset.
  for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<float>(i) / 12000.0f;
  player->scheduleBuffer(makeBuffer(ramp, 44100));
  // A timed item by virtual host time: frame 10000 lies 10000 / 44100 s in.
  player->scheduleBuffer(makeBuffer({1.0f}, 44100), AudioTime::fromHost(platform::HostClock::ticksForSeconds(10000 / 44100.0)));
  // Both items are scheduled before start, so the untimed ramp begins at frame 0.
  ASSERT_TRUE(engine.start());
  player->play();

  auto out = PCMBuffer::make(AudioFormat::stereo(44100), 4096);
  std::vector<float> left;
  // Three renders of 4096 give 12288 frames, enough to reach frame 10000.
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(engine.renderOffline(4096, *out), AudioEngine::RenderStatus::Success);
    left.insert(left.end(), out->channel(0), out->channel(0) + out->frameLength());
  }
  // 4097 frames exceed the 4096 maximum given to enableManualRenderingMode.
  EXPECT_EQ(engine.renderOffline(4097, *out), AudioEngine::RenderStatus::Error);
  for (size_t i = 0; i < ramp.size(); ++i) ASSERT_FLOAT_EQ(left[i], ramp[i]) << i;
  EXPECT_EQ(onsets(left, 0.99f), std::vector<size_t>{10000});
  const auto last = engine.lastRenderTime();
  ASSERT_TRUE(last);
  // The last render began at 2 × 4096. Its host time is that many frames on the virtual clock.
  EXPECT_EQ(last->sampleTime, 8192);
  EXPECT_EQ(last->hostTime, platform::HostClock::ticksForSeconds(8192 / 44100.0));
}

TEST(InputTap, BuffersCarryTheHostTimeOfTheirFirstFrame) {
  constexpr uint32_t kLoop = 512;
  // A loopback of kLoop frames: what is played comes back as input 512 frames later.
  ManualEngine e(48000, 256, kLoop);
  InputNode& input = e.engine->inputNode();
  ASSERT_EQ(input.outputFormat(0), AudioFormat::mono(48000));

  // The tap fills `buffers` under the mutex and signals the condition variable. The test thread
  // waits on it, so delivery may come from another thread.
  struct Seen {
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::pair<AudioTime, std::vector<float>>> buffers;
  } seen;
  input.installTap(0, 1024, std::nullopt, [&](const PCMBuffer& b, const AudioTime& t) {
    std::lock_guard lock(seen.m);
    seen.buffers.emplace_back(t, std::vector<float>(b.channel(0), b.channel(0) + b.frameLength()));
    seen.cv.notify_all();
  });
  ASSERT_TRUE(e.engine->start());
  auto player = e.addPlayer();
  player->play();
  // One cycle is rendered before the item is scheduled, so it is timed against a running engine.
  e.step(256);
  player->scheduleBuffer(makeBuffer({1.0f}), AudioTime::fromHost(e.device->hostTimeForFrame(1234)));
  // 8192 frames in total, which fills the eight 1024-frame tap buffers awaited below.
  e.step(8192 - 256);

  std::unique_lock lock(seen.m);
  // Fails after 10 s instead of hanging if fewer than eight buffers arrive.
  ASSERT_TRUE(seen.cv.wait_for(lock, std::chrono::seconds(10), [&] { return seen.buffers.size() >= 8; }));
  int found = 0;
  for (const auto& [time, samples] : seen.buffers) {
    EXPECT_EQ(samples.size(), 1024u);
    for (size_t i = 0; i < samples.size(); ++i) {
      if (samples[i] < 0.5f) continue;
      ++found;
      // A buffer's sample time plus the index must equal the frame played, delayed by the
      // loopback: 1234 + 512 = 1746.
      EXPECT_EQ(time.sampleTime + static_cast<int64_t>(i), 1234 + kLoop);
      // Host times are compared in nanoseconds: i frames at 48 kHz add i / 48000 × 1e9. The
      // tolerance is 2 ns.
      const double host = static_cast<double>(time.hostTime) + i / 48000.0 * 1e9;
      EXPECT_NEAR(host, static_cast<double>(e.device->hostTimeForFrame(1234 + kLoop)), 2.0);
    }
  }
  // Exactly one sample at or above 0.5 across every buffer, so the impulse is neither lost nor
  // duplicated.
  EXPECT_EQ(found, 1);
}

}  // namespace
}  // namespace audio::testing

namespace audio::testing {
namespace {

TEST(NullDevice, PacedRunWritesWhatItPlaysToItsOutputFile) {
  const std::string path = ::testing::TempDir() + "/null-output-" + std::to_string(::getpid()) + ".wav";
  // Default mode rather than Manual, so the device runs on its own paced thread and writes to
  // outputFile.
  NullBackend::Options o;
  o.outputFile = path;
  auto device = std::make_shared<NullBackend>(o);
  AudioEngine engine(device);
  auto player = std::make_shared<PlayerNode>();
  engine.attach(player);
  engine.connect(*player, engine.mainMixerNode(), AudioFormat::mono(48000));
  ASSERT_TRUE(engine.start());
  player->play();
  while (!player->lastRenderTime()) std::this_thread::yield();
  // Taken only after the player has rendered once, giving a point on the engine's own timeline.
  const AudioTime last = *player->lastRenderTime();
  // 60 ms after the last render, on the engine's own timeline.
  const int64_t target = last.sampleTime + 2880;
  // 0.06 s at 48 kHz is 2880 frames, so the host-time offset and `target` name the same frame.
  player->scheduleBuffer(makeBuffer({1.0f}), AudioTime::fromHost(platform::HostClock::offset(last.hostTime, 0.06)));
  while (device->framesRendered() < target + 4800) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // Stopped once at least 4800 frames (0.1 s) past the target have rendered, so the impulse is in
  // the file.
  engine.stop();

  SF_INFO info{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(info.samplerate, 48000);
  // A stereo file even though the player is mono.
  EXPECT_EQ(info.channels, 2);
  std::vector<float> frames(static_cast<size_t>(info.frames) * 2);
  sf_readf_float(f, frames.data(), info.frames);
  sf_close(f);
  std::vector<float> left;
  // Keeps every second sample, which is the left channel of the interleaved frames.
  for (size_t i = 0; i < frames.size(); i += 2) left.push_back(frames[i]);
  EXPECT_EQ(onsets(left), std::vector<size_t>{static_cast<size_t>(target)});
}

}  // namespace
}  // namespace audio::testing
