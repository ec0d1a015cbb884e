// The shared video player on Qt Multimedia, offscreen, on a small video made
// with the ffmpeg command whose frames carry their own index in their
// brightness: exact seeks, playback at a rate, the pause at the end, the
// frames fanned out to several views, and sources that are never opened.

#include <gtest/gtest.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QTest>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "modules/quenlow-audio/qt/qt_video_player.h"

namespace {

constexpr int kFps = 10;
constexpr double kSeconds = 4;
constexpr int kLumaStep = 5;  // frame n has luma 16 + 5n
constexpr int kWaitMs = 5000;

VideoPlayerFactory& factory() {
  static VideoPlayerFactory made = makeQtVideoPlayerFactory();
  return made;
}

std::string tempPath(const std::string& name) {
  return ::testing::TempDir() + "/zv-qtvideo-" + std::to_string(::getpid()) + "-" + name;
}

// 4 s at 10 fps, a keyframe every 2 s so that most seeks land between keyframes.
const std::string& indexedVideo() {
  static const std::string path = [] {
    const std::string out = tempPath("indexed.mp4");
    const std::string command = "ffmpeg -v error -y -f lavfi -i \"nullsrc=s=64x36:r=" + std::to_string(kFps) +
                                ":d=" + std::to_string(kSeconds) + ",geq=lum='16+N*" + std::to_string(kLumaStep) +
                                "':cb=128:cr=128\" -c:v libx264 -crf 1 -g 20 -pix_fmt yuv420p '" + out + "'";
    return std::system(command.c_str()) == 0 ? out : std::string();
  }();
  return path;
}

// The index of the frame an image shows (-1 for none).
int frameIndex(const FrameSource::Image& image) {
  if (!image || image->isNull()) return -1;
  const double full = image->pixelColor(image->width() / 2, image->height() / 2).red();
  const double luma = full * 219 / 255;  // back to the studio range above 16
  return static_cast<int>(std::lround(luma / kLumaStep));
}

class QtVideo : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(indexedVideo().empty()) << "the ffmpeg command could not make the test video";
    made = factory()(indexedVideo());
    player = static_cast<QtVideoPlayer*>(made.get());
    ASSERT_TRUE(player->hasCurrentItem());
  }
  bool showsFrame(int index) {
    return QTest::qWaitFor([&] { return frameIndex(player->frames().latest()) == index; }, kWaitMs);
  }

  std::shared_ptr<VideoPlayer> made;
  QtVideoPlayer* player = nullptr;
};

TEST_F(QtVideo, SeeksLandOnTheFrameThatHoldsTheTime) {
  // Asked before the media has loaded, as an attach does at once.
  player->pause();
  player->seek(1.234, 0, 0);
  EXPECT_EQ(player->currentTime(), 1.234);
  for (const double t : {1.234, 2.95, 0.333, 3.5, 0.0, 1.999}) {
    player->seek(t, 0, 0);
    EXPECT_TRUE(showsFrame(static_cast<int>(t * kFps))) << t << " shows " << frameIndex(player->frames().latest());
    EXPECT_EQ(player->rate(), 0);
  }
}

TEST_F(QtVideo, PlaysAtTheRateAndPausesOnTheLastFrameAtTheEnd) {
  player->seek(1.0, 0, 0);
  player->setRate(1.5);
  ASSERT_TRUE(QTest::qWaitFor([&] { return frameIndex(player->frames().latest()) > 11; }, kWaitMs));
  EXPECT_EQ(player->rate(), 1.5);
  const double from = player->currentTime();
  QElapsedTimer wall;
  wall.start();
  QTest::qWait(1000);
  const double speed = (player->currentTime() - from) / (wall.elapsed() / 1000.0);
  EXPECT_NEAR(speed, 1.5, 0.2);

  ASSERT_TRUE(QTest::qWaitFor([&] { return player->rate() == 0; }, kWaitMs));
  QTest::qWait(300);  // it stays there
  EXPECT_EQ(player->rate(), 0);
  EXPECT_NEAR(player->currentTime(), kSeconds, 0.11);
  EXPECT_EQ(frameIndex(player->frames().latest()), kFps * kSeconds - 1);

  // Asked to play on at the end, it stays paused there; a seek back plays again.
  player->seek(kSeconds + 1, 0, 0);
  player->setRate(1.0);
  EXPECT_EQ(player->rate(), 0);
  player->seek(2.0, 0, 0);
  player->setRate(1.0);
  EXPECT_TRUE(QTest::qWaitFor([&] { return frameIndex(player->frames().latest()) > 21; }, kWaitMs));
  EXPECT_EQ(player->rate(), 1.0);
}

TEST_F(QtVideo, EveryViewGetsTheSameImageUntilItsSubscriptionEnds) {
  FrameSource::Image first, second;
  int secondCalls = 0;
  auto a = player->frames().subscribe([&](const FrameSource::Image& image) { first = image; });
  auto b = std::make_unique<FrameSource::Subscription>(player->frames().subscribe([&](const FrameSource::Image& image) {
    second = image;
    ++secondCalls;
  }));
  player->pause();
  player->seek(2.0, 0, 0);
  ASSERT_TRUE(showsFrame(20));
  EXPECT_EQ(first, second);  // one conversion shared, not one per view
  EXPECT_EQ(first, player->frames().latest());

  b.reset();
  const int calls = secondCalls;
  player->seek(3.0, 0, 0);
  ASSERT_TRUE(showsFrame(30));
  EXPECT_EQ(frameIndex(first), 30);
  EXPECT_EQ(secondCalls, calls);
}

TEST(QtVideoSource, OnlyLocalVideoFilesReachTheBackend) {
  const std::string playlist = tempPath("list.m3u8");
  std::ofstream(playlist) << "#EXTM3U\n#EXTINF:10,\nhttp://127.0.0.1:9/segment.ts\n";
  const std::string text = tempPath("notes.txt");
  std::ofstream(text) << "not a video\n";
  for (const std::string& path : {playlist, text, tempPath("missing.mp4"), std::string("http://127.0.0.1:9/v.mp4")}) {
    auto player = factory()(path);
    EXPECT_FALSE(player->hasCurrentItem()) << path;
    player->seek(1, 0, 0);
    player->setRate(1);
    EXPECT_EQ(player->rate(), 0) << path;
  }
}

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QGuiApplication app(argc, argv);
  factory();  // chooses the media backend before any player exists
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
