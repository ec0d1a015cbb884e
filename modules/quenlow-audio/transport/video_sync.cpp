/*
 * Keeps the shared video player in step with the transport: Transport::videoSync copies position,
 * playing flag and rate and posts them to the main queue, where syncVideoPlayer seeks, sets the
 * rate or pauses the shared player, if one is set.
 */
#include <cmath>

#include "modules/quenlow-audio/core/module_core.h"
#include "modules/quenlow-audio/transport/transport.h"
#include "modules/quenlow-audio/transport/video_player.h"

namespace {
constexpr double kTimescale = 600;
constexpr double kSoftDriftSec = 0.12;
constexpr double kSoftToleranceSec = 0.05;
constexpr double kRateThreshold = 0.01;
}  // namespace

// A non-finite time becomes 0; 1.2345 s gives round(740.7) = 741, so 1.235 s.
double mediaTime600(double seconds) { return std::isfinite(seconds) ? std::round(seconds * kTimescale) / kTimescale : 0; }

void syncVideoPlayer(VideoPlayer& player, const VideoSyncValues& values, bool hard) {
  if (!player.hasCurrentItem()) return;
  const double t = mediaTime600(values.position);
  if (values.playing) {
    if (hard) {
      player.seek(t, 0, 0);
    } else if (std::abs(player.currentTime() - values.position) > kSoftDriftSec) {
      const double tolerance = mediaTime600(kSoftToleranceSec);
      player.seek(t, tolerance, tolerance);
    }
    // Only a rate off by more than 0.01 is set again, so each tick leaves a matching player alone.
    if (std::abs(player.rate() - values.rate) > kRateThreshold) player.setRate(values.rate);
    return;
  }
  if (player.rate() != 0) player.pause();
  if (hard) player.seek(t, 0, 0);
}

std::shared_ptr<VideoPlayer>& zvVideoPlayer() {
  static std::shared_ptr<VideoPlayer> player;
  return player;
}

void Transport::videoSync(bool hard) {
  // Captured by value: the main-queue lambda reads no transport state.
  const VideoSyncValues values{currentPositionSec(), transportPlaying, playerRate};
  core_.mainQueue().post([values, hard] {
    if (const auto& player = zvVideoPlayer()) syncVideoPlayer(*player, values, hard);
  });
}
