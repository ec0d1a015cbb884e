#pragma once
// The one shared video player and how it follows the transport. The player
// lives on the main queue and is touched only there; the state queue hands
// it values (position, playing flag, rate), never module state.

#include <functional>
#include <memory>
#include <string>

class VideoPlayer {
 public:
  virtual ~VideoPlayer() = default;
  virtual bool hasCurrentItem() const = 0;
  virtual double currentTime() const = 0;
  virtual double rate() const = 0;        // 0 while paused
  virtual void setRate(double rate) = 0;  // also starts a paused player
  virtual void pause() = 0;
  virtual void seek(double seconds, double toleranceBefore, double toleranceAfter) = 0;
};

struct VideoSyncValues {
  double position = 0;
  bool playing = false;
  double rate = 1;
};

// A time on the media clock's 1/600 s grid.
double mediaTime600(double seconds);

// Brings the player to the transport: `hard` seeks exactly; soft seeks only
// past a visible drift and then with a small tolerance, so a playing video
// is not seeked on every tick.
void syncVideoPlayer(VideoPlayer& player, const VideoSyncValues& values, bool hard);

// Main queue only.
std::shared_ptr<VideoPlayer>& zvVideoPlayer();

// Posted on the shared notification centre, on the main queue, whenever
// zvVideoPlayer() is replaced or cleared, so that video views re-bind.
inline constexpr const char* zvVideoPlayerChanged = "ZVVideoPlayerChanged";

// Makes the shared player for a local file, on the main queue. The hosts
// hand in their toolkit's player; without one, attaching leaves no player.
using VideoPlayerFactory = std::function<std::shared_ptr<VideoPlayer>(const std::string& path)>;
