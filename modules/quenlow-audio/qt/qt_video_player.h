#pragma once
// The shared video player on Qt Multimedia: one QMediaPlayer with one video
// sink and no audio output (the video is muted and needs no sound device),
// created and used on the Qt GUI thread only. It pauses at the end of its
// media and stays on the last frame there.

#include <QMediaPlayer>
#include <QVideoSink>

#include <memory>
#include <optional>
#include <string>

#include "modules/quenlow-audio/qt/frame_source.h"
#include "modules/quenlow-audio/transport/video_player.h"

class QtVideoPlayer final : public VideoPlayer {
 public:
  // The player for a local file. A path that is not a local video in an
  // accepted container is never handed to the media backend: the player then
  // has no current item.
  explicit QtVideoPlayer(const std::string& path);
  ~QtVideoPlayer() override;

  bool hasCurrentItem() const override { return hasItem_; }
  double currentTime() const override;
  double rate() const override;
  void setRate(double rate) override;
  void pause() override;
  // Every seek is frame-exact: the backend takes no tolerance.
  void seek(double seconds, double toleranceBefore, double toleranceAfter) override;

  FrameSource& frames() { return frames_; }
  // The frames of the shared player, when it is one of ours.
  static FrameSource* framesOf(VideoPlayer* player);

 private:
  void mediaStatusChanged(QMediaPlayer::MediaStatus status);
  // The backend drops positions and rates given before the media can seek.
  void becameSeekable();

  QMediaPlayer player_;
  QVideoSink sink_;
  FrameSource frames_;
  bool hasItem_ = false;
  bool atEnd_ = false;
  double rate_ = 1;                  // the playback rate last asked for
  std::optional<qint64> pendingMs_;  // a seek asked for before the media could seek
};

// Makes QtVideoPlayers, choosing the media backend whose seeks are exact
// unless the environment already names one. Call on the GUI thread before
// the first player is made.
VideoPlayerFactory makeQtVideoPlayerFactory();
