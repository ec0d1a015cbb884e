#pragma once
// The view that shows the shared video player (black without one). It
// follows every replacement of zvVideoPlayer() announced on the notification
// centre while it exists, and stops listening when destroyed. Several video
// views may show one player. Main thread only.

#include <memory>
#include <optional>

#include "modules/framework/view_def.h"
#include "modules/quenlow-audio/transport/video_player.h"
#include "platform/dispatch.h"
#include "platform/notification_center.h"

class QuenlowVideoView : public nm::NativeView {
 public:
  static constexpr const char* viewName = "QuenlowVideoView";
  ~QuenlowVideoView() override;

 protected:
  explicit QuenlowVideoView(platform::NotificationCenter& centre = platform::NotificationCenter::shared(),
                            platform::DispatchQueue& mainQueue = platform::mainQueue());
  // Last in the toolkit half's constructor: observes the announcements, then
  // shows the current player.
  void followSharedPlayer();
  // The player to show from now on; null shows black.
  virtual void showPlayer(const std::shared_ptr<VideoPlayer>& player) = 0;

 private:
  platform::NotificationCenter& centre_;
  platform::DispatchQueue& mainQueue_;
  std::optional<platform::ObserverToken> obs_;
  // Held weakly by an announcement that has to travel to the main queue.
  std::shared_ptr<QuenlowVideoView*> self_;
};
