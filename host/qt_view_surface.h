#pragma once
// Native views in a Qt window: each view is a QWidget child of the window's
// content view, placed at its frame in logical pixels (content-view points)
// and raised above the views made before it. Main thread only.

#include <QPointer>
#include <QWidget>

#include <map>

#include "host/view_manager.h"

namespace arbelune::host {

class QtViewSurface final : public ViewSurface {
 public:
  // `content` has no layout of its own: the views' frames place them.
  explicit QtViewSurface(QWidget& content);

  void* parent() override { return content_.data(); }
  void add(nm::NativeView& view, const ViewFrame& frame) override;
  void setFrame(nm::NativeView& view, const ViewFrame& frame) override;
  void destroy(std::unique_ptr<nm::NativeView> view) override;
  // The content view still exists and its window is shown.
  bool isOpen() const override;

  // The widget of a view, or null for a view that is no QWidget.
  static QWidget* widgetOf(nm::NativeView& view);
  // A frame in whole pixels: rounded, saturating, sizes never negative.
  static QRect pixels(const ViewFrame& frame);

 private:
  QPointer<QWidget> content_;
  // Added views: their widgets are children of the content view, so Qt
  // deletes them with it; the guard tells whether that has happened.
  std::map<nm::NativeView*, QPointer<QWidget>> widgets_;
};

}  // namespace arbelune::host
