#include "modules/quenlow-audio/qt/qt_video_player.h"

#include <QUrl>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <utility>

#include "modules/quenlow-audio/transport/video_frame_grabber.h"

namespace {

// Qt 6.4's FFmpeg backend shows the frame after the one asked for on seeks
// between frame boundaries and stops taking seeks once it has reached the end
// while paused; the GStreamer backend lands on the exact frame.
constexpr const char* kExactSeekBackend = "gstreamer";

qint64 toMilliseconds(double seconds) {
  if (!(seconds > 0)) return 0;
  return seconds >= 9.2e15 ? std::numeric_limits<qint64>::max() : std::llround(seconds * 1000);
}

}  // namespace

QtVideoPlayer::QtVideoPlayer(const std::string& path) {
  player_.setVideoSink(&sink_);
  QObject::connect(&sink_, &QVideoSink::videoFrameChanged, [this](const QVideoFrame& f) { frames_.deliver(f); });
  QObject::connect(&player_, &QMediaPlayer::mediaStatusChanged,
                   [this](QMediaPlayer::MediaStatus s) { mediaStatusChanged(s); });
  QObject::connect(&player_, &QMediaPlayer::seekableChanged, [this](bool seekable) {
    if (seekable) becameSeekable();
  });
  if (!isLocalVideo(path)) return;
  hasItem_ = true;
  player_.setSource(QUrl::fromLocalFile(QString::fromStdString(path)));
}

QtVideoPlayer::~QtVideoPlayer() {
  // No signal may reach this object while its members go.
  QObject::disconnect(&sink_, nullptr, nullptr, nullptr);
  QObject::disconnect(&player_, nullptr, nullptr, nullptr);
}

double QtVideoPlayer::currentTime() const {
  if (pendingMs_) return static_cast<double>(*pendingMs_) / 1000;
  return static_cast<double>(player_.position()) / 1000;
}

double QtVideoPlayer::rate() const {
  if (atEnd_ || player_.playbackState() != QMediaPlayer::PlayingState) return 0;
  return rate_;
}

void QtVideoPlayer::setRate(double rate) {
  if (!hasItem_) return;
  if (!(rate > 0)) {
    pause();
    return;
  }
  rate_ = rate;
  player_.setPlaybackRate(rate);
  if (!atEnd_) player_.play();  // at the end it stays paused, as a player that reached it would
}

void QtVideoPlayer::pause() {
  if (hasItem_) player_.pause();
}

void QtVideoPlayer::seek(double seconds, double, double) {
  if (!hasItem_) return;
  qint64 ms = toMilliseconds(seconds);
  const qint64 duration = player_.duration();
  if (duration > 0 && ms >= duration) {
    if (atEnd_) return;  // already there: a seek would only replay the end
    ms = duration;
  }
  atEnd_ = false;
  if (!player_.isSeekable()) {
    pendingMs_ = ms;
    return;
  }
  player_.setPosition(ms);
}

void QtVideoPlayer::becameSeekable() {
  player_.setPlaybackRate(rate_);
  if (pendingMs_) player_.setPosition(*std::exchange(pendingMs_, std::nullopt));
}

void QtVideoPlayer::mediaStatusChanged(QMediaPlayer::MediaStatus status) {
  if (status != QMediaPlayer::EndOfMedia) return;
  // The backend stops at the end; pausing alone would rewind to the start,
  // so the player pauses and goes back to where it ended.
  const qint64 end = player_.position();
  atEnd_ = true;
  player_.pause();
  player_.setPosition(end);
}

FrameSource* QtVideoPlayer::framesOf(VideoPlayer* player) {
  auto* ours = dynamic_cast<QtVideoPlayer*>(player);
  return ours ? &ours->frames() : nullptr;
}

VideoPlayerFactory makeQtVideoPlayerFactory() {
  setenv("QT_MEDIA_BACKEND", kExactSeekBackend, 0);
  return [](const std::string& path) { return std::make_shared<QtVideoPlayer>(path); };
}
