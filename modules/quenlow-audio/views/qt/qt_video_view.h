#pragma once
// The video view as a widget: paints the shared player's latest frame, the
// whole picture scaled to fit and centred on black (letter-boxed), and black
// alone without a player. Frames come from the player's one frame source,
// shared by every view that shows it.

#include <QWidget>

#include "modules/quenlow-audio/qt/frame_source.h"
#include "modules/quenlow-audio/views/quenlow_video_view.h"

class QtVideoView final : public QWidget, public QuenlowVideoView {
 public:
  explicit QtVideoView(QWidget* parent);
  ~QtVideoView() override;

  // Where a frame of `picture` lands in a view of `bounds`.
  static QRect fittedRect(const QSize& picture, const QRect& bounds);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showPlayer(const std::shared_ptr<VideoPlayer>& player) override;

 private:
  std::shared_ptr<VideoPlayer> player_;
  FrameSource::Subscription frames_;
  FrameSource::Image image_;
};
