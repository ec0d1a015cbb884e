/*
 * Paints the frames of the shared video player. showPlayer subscribes to the player's frame
 * source, keeps the latest image and asks for a repaint on each new one. paintEvent fills black
 * and draws that image letter-boxed with fittedRect.
 */
#include "modules/quenlow-audio/views/qt/qt_video_view.h"

#include <QPainter>

#include "modules/quenlow-audio/qt/qt_video_player.h"

QtVideoView::QtVideoView(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_OpaquePaintEvent);  // paints every pixel itself
  followSharedPlayer();
}

QtVideoView::~QtVideoView() = default;

// For example, a 1920×1080 picture in 400×400 bounds scales to 400×225 and is placed 87 pixels
// down, since (400 − 225) / 2 is rounded down.
QRect QtVideoView::fittedRect(const QSize& picture, const QRect& bounds) {
  const QSize size = picture.scaled(bounds.size(), Qt::KeepAspectRatio);
  return QRect(bounds.x() + (bounds.width() - size.width()) / 2, bounds.y() + (bounds.height() - size.height()) / 2,
               size.width(), size.height());
}

void QtVideoView::showPlayer(const std::shared_ptr<VideoPlayer>& player) {
  // The old subscription is dropped before the new player is taken, so the old source's callback
  // no longer sets image_.
  frames_ = {};
  player_ = player;
  image_.reset();
  // framesOf gives null when the player has no frame source, and the view then stays black.
  if (FrameSource* source = QtVideoPlayer::framesOf(player_.get())) {
    image_ = source->latest();
    // The callback stores each new frame and schedules a repaint.
    frames_ = source->subscribe([this](const FrameSource::Image& image) {
      image_ = image;
      update();
    });
  }
  update();
}

void QtVideoView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), Qt::black);
  // With no frame, only the black fill shows.
  if (!image_ || image_->isNull()) return;
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.drawImage(fittedRect(image_->size(), rect()), *image_);
}
