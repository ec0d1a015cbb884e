// Attaching and detaching the one shared video player. The state queue only
// reads the transport's values; the player itself is made, replaced, synced
// and dropped on the main queue, and every replacement is announced so that
// the video views re-bind to it.

#include "modules/quenlow-audio/core/module_core.h"
#include "modules/quenlow-audio/transport/transport.h"
#include "modules/quenlow-audio/transport/video_player.h"
#include "platform/notification_center.h"

namespace {

void replaceVideoPlayer(std::shared_ptr<VideoPlayer> player) {
  zvVideoPlayer() = std::move(player);
  platform::NotificationCenter::shared().post(zvVideoPlayerChanged);
}

}  // namespace

void Transport::videoAttachInternal(std::string path) {
  core_.post([this, path = std::move(path)] {
    const VideoSyncValues values{currentPositionSec(), transportPlaying, playerRate};
    // The main-queue work carries the snapshot and the factory, never the module.
    core_.mainQueue().post([factory = videoPlayerFactory_, path, values] {
      auto player = factory ? factory(path) : nullptr;
      replaceVideoPlayer(player);
      if (player) syncVideoPlayer(*player, values, true);
    });
  });
}

void Transport::videoDetachInternal() {
  core_.mainQueue().post([] {
    if (const auto& player = zvVideoPlayer()) player->pause();
    replaceVideoPlayer(nullptr);
  });
}
