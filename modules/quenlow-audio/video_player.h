#pragma once
// The one shared video player and how it follows the transport. The player
// lives on the main queue and is touched only there; the state queue hands
// it values (position, playing flag, rate), never module state.

#include <memory>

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
