/*
 * Binds the view to the shared video player. followSharedPlayer observes the player-changed
 * announcement, and each announcement re-binds on the main queue. The observer holds self_ only
 * weakly, so a re-bind queued after the view is gone does nothing.
 */
#include "modules/quenlow-audio/views/quenlow_video_view.h"

QuenlowVideoView::QuenlowVideoView(platform::NotificationCenter& centre, platform::DispatchQueue& mainQueue)
    : centre_(centre), mainQueue_(mainQueue), self_(std::make_shared<QuenlowVideoView*>(this)) {}

QuenlowVideoView::~QuenlowVideoView() {
  // The observer is removed first; self_ is released only after this body, so a re-bind already
  // posted finds its weak pointer expired.
  if (obs_) centre_.removeObserver(*obs_);
}

void QuenlowVideoView::followSharedPlayer() {
  obs_ = centre_.addObserver(
      zvVideoPlayerChanged, [&queue = mainQueue_, weak = std::weak_ptr<QuenlowVideoView*>(self_)](
                                const platform::Notification&) {
        const auto rebind = [weak] {
          if (const auto self = weak.lock()) (*self)->showPlayer(zvVideoPlayer());
        };
        // The player is posted about on the main queue; from anywhere else the re-bind goes there.
        if (queue.isCurrent()) {
          rebind();
        } else {
          queue.post(rebind);
        }
      });
  // The player is shown after observing starts, so a replacement announced in between is not
  // missed.
  showPlayer(zvVideoPlayer());
}
