// How the shared video player follows the transport: the sync rules as a
// table over a fake player, and attaching and detaching through the module
// with the re-bind notification that video views rely on.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "modules/quenlow-audio/transport/video_player.h"
#include "platform/notification_center.h"
#include "tests/quenlow-audio/module_rig.h"

namespace {

using zvtest::ModuleRig;

// Records what is asked of it, one line per call.
class FakeVideoPlayer : public VideoPlayer {
 public:
  explicit FakeVideoPlayer(std::string path = {}, bool item = true) : path(std::move(path)), item(item) {}
  bool hasCurrentItem() const override { return item; }
  double currentTime() const override { return time; }
  double rate() const override { return playing; }
  void setRate(double r) override {
    calls.push_back("rate " + number(r));
    playing = r;
  }
  void pause() override {
    calls.push_back("pause");
    playing = 0;
  }
  void seek(double t, double before, double after) override {
    calls.push_back("seek " + number(t) + " " + number(before) + " " + number(after));
    time = t;
  }

  static std::string number(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", v);
    return text;
  }

  std::string path;
  bool item;
  double time = 0;
  double playing = 0;
  std::vector<std::string> calls;
};

using Calls = std::vector<std::string>;

TEST(VideoSync, FollowsTheTransportWithoutSeekingEveryTick) {
  const struct Row {
    const char* name;
    bool item;
    double videoTime, videoRate;
    VideoSyncValues transport;
    bool hard;
    Calls expected;
  } rows[] = {
      {"drift 0.10 is left alone", true, 1.0, 1.0, {1.10, true, 1.0}, false, {}},
      {"drift 0.13 seeks within 0.05", true, 1.0, 1.0, {1.13, true, 1.0}, false, {"seek 1.13 0.05 0.05"}},
      {"rate 0.005 apart is left alone", true, 1.0, 1.0, {1.0, true, 1.005}, false, {}},
      {"rate 0.02 apart is set", true, 1.0, 1.0, {1.0, true, 1.02}, false, {"rate 1.02"}},
      {"hard while playing seeks exactly, then starts it", true, 1.0, 0, {1.0, true, 0.75},
       true, {"seek 1 0 0", "rate 0.75"}},
      {"stopped and hard: pause, then an exact seek", true, 4.0, 1.0, {2.5, false, 1.0}, true,
       {"pause", "seek 2.5 0 0"}},
      {"stopped and soft: pause only", true, 4.0, 1.0, {2.5, false, 1.0}, false, {"pause"}},
      {"stopped and already paused: an exact seek only", true, 4.0, 0, {2.5, false, 1.0}, true,
       {"seek 2.5 0 0"}},
      {"the media clock's 1/600 s grid", true, 0, 1.0, {0.1234, true, 1.0}, true, {"seek 0.123333 0 0"}},
      {"no current item: nothing", false, 1.0, 1.0, {5.0, true, 2.0}, true, {}},
  };
  for (const Row& row : rows) {
    FakeVideoPlayer player("", row.item);
    player.time = row.videoTime;
    player.playing = row.videoRate;
    syncVideoPlayer(player, row.transport, row.hard);
    EXPECT_EQ(player.calls, row.expected) << row.name;
  }
}

class VideoAttach : public ::testing::Test {
 protected:
  void SetUp() override {
    observer = platform::NotificationCenter::shared().addObserver(
        zvVideoPlayerChanged, [this](const platform::Notification&) { seen.push_back(zvVideoPlayer().get()); });
  }
  void TearDown() override {
    platform::NotificationCenter::shared().removeObserver(observer);
    zvVideoPlayer().reset();
  }

  static FakeVideoPlayer* fake() { return static_cast<FakeVideoPlayer*>(zvVideoPlayer().get()); }

  VideoPlayerFactory factory = [](const std::string& path) { return std::make_shared<FakeVideoPlayer>(path); };
  platform::ObserverToken observer{};
  std::vector<VideoPlayer*> seen;  // the shared player at each notification
};

TEST_F(VideoAttach, AttachWhilePlayingMeetsTheTransportAndEachReplacementIsAnnounced) {
  ModuleRig rig(48000, false, {}, factory);
  nm::Promise loaded([](nm::Settlement) {});
  rig.module->transport().loadPlayerTrackInternal(0, zvtest::writeSpikeWav("video-track", 48000, 0.5f), loaded);
  rig.runState();
  rig.call("setPlayerRate", {nm::Value(1.5)});
  rig.call("seekTransport", {nm::Value(0.4)});
  rig.call("playTransport");
  rig.runState();
  rig.main->runDue();

  rig.call("videoAttach", {nm::Value("/videos/first.mp4")});
  rig.runState();
  rig.main->runDue();
  ASSERT_NE(fake(), nullptr);
  EXPECT_EQ(fake()->path, "/videos/first.mp4");
  // The position holds at the anchor during the play lead.
  EXPECT_EQ(fake()->calls, (Calls{"seek 0.4 0 0", "rate 1.5"}));
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], fake());  // announced once the new player is in place

  // A second attach replaces the first player; a pause brings the new one along.
  std::weak_ptr<VideoPlayer> first = zvVideoPlayer();
  rig.call("videoAttach", {nm::Value("/videos/second.mp4")});
  rig.runState();
  rig.main->runDue();
  EXPECT_TRUE(first.expired());
  EXPECT_EQ(fake()->path, "/videos/second.mp4");
  EXPECT_EQ(seen.size(), 2u);
  rig.call("pauseTransport");
  rig.runState();
  rig.main->runDue();
  EXPECT_EQ(fake()->calls, (Calls{"seek 0.4 0 0", "rate 1.5", "pause", "seek 0.4 0 0"}));

  rig.call("videoDetach");
  rig.main->runDue();
  EXPECT_EQ(zvVideoPlayer(), nullptr);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[2], nullptr);
}

TEST_F(VideoAttach, DetachWithoutVideoStillAnnouncesAndMayOvertakeAnAttach) {
  ModuleRig rig(48000, false, {}, factory);
  rig.call("videoDetach");
  rig.main->runDue();
  EXPECT_EQ(seen, (std::vector<VideoPlayer*>{nullptr}));

  // The detach goes straight to the main queue, the attach by way of the
  // state queue: the attach that was called first lands last.
  rig.call("videoAttach", {nm::Value("/videos/clip.mp4")});
  rig.call("videoDetach");
  rig.main->runDue();
  rig.runState();
  rig.main->runDue();
  ASSERT_NE(fake(), nullptr);
  EXPECT_EQ(fake()->calls, (Calls{"seek 0 0 0"}));  // stopped at 0: already paused, exact seek
  EXPECT_EQ(seen.size(), 3u);
}

TEST_F(VideoAttach, WithoutAPlayerFactoryAttachLeavesNoPlayer) {
  ModuleRig rig;
  zvVideoPlayer() = std::make_shared<FakeVideoPlayer>("/videos/old.mp4");
  rig.call("videoAttach", {nm::Value("/videos/clip.mp4")});
  rig.runState();
  rig.main->runDue();
  EXPECT_EQ(zvVideoPlayer(), nullptr);
  EXPECT_EQ(seen, (std::vector<VideoPlayer*>{nullptr}));
}

}  // namespace
