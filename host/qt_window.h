#pragma once
// The application window over Qt: a QMainWindow whose central widget is the
// root view, with the JavaScript host's content as its first subview. Its
// scene exists once the toolkit has created the native window.

#include <QMainWindow>

#include <map>
#include <memory>

#include "host/window_model.h"

namespace arbelune::host {

class QtWindow final : public Window {
 public:
  // A shown window covering the primary screen's available area.
  QtWindow();
  ~QtWindow() override;

  void setInterfaceStyle(InterfaceStyle style) override;
  void setBackground(Rgba colour) override;
  View* rootView() override;
  WindowScene* scene() override;
  void* nativeWindow() override { return window_.get(); }
  std::shared_ptr<ViewSurface> viewSurface() override { return views_; }

  QMainWindow& widget() { return *window_; }

 private:
  class WidgetView;
  class Scene;
  std::unique_ptr<QMainWindow> window_;
  std::unique_ptr<WidgetView> root_;
  std::unique_ptr<Scene> scene_;
  std::shared_ptr<ViewSurface> views_;
};

}  // namespace arbelune::host
