#pragma once
// What the window styling and the launch need from a desktop window, without
// the toolkit: the Qt host implements these over a QMainWindow, tests over
// small fakes.

#include <memory>

namespace arbelune::host {

class ViewSurface;

struct Rgba {
  double red, green, blue, alpha;  // 0…1
  bool operator==(const Rgba&) const = default;
};

enum class InterfaceStyle { Unspecified = 0, Light = 1, Dark = 2 };

struct Size {
  int width, height;
  bool operator==(const Size&) const = default;
};

class View {
 public:
  virtual ~View() = default;
  virtual void setBackground(Rgba colour) = 0;
  virtual void setOpaque(bool opaque) = 0;
  // The first subview, or null when there is none.
  virtual View* firstSubview() = 0;
};

class SizeRestrictions {
 public:
  virtual ~SizeRestrictions() = default;
  virtual void setMinimumSize(Size size) = 0;
};

class WindowScene {
 public:
  virtual ~WindowScene() = default;
  // Null when the scene offers none.
  virtual SizeRestrictions* sizeRestrictions() = 0;
};

class Window {
 public:
  virtual ~Window() = default;
  virtual void setInterfaceStyle(InterfaceStyle style) = 0;
  virtual void setBackground(Rgba colour) = 0;
  // The root view controller's view; null without a root view controller.
  virtual View* rootView() = 0;
  // Null while the window belongs to no scene yet.
  virtual WindowScene* scene() = 0;
  // The toolkit's own window object, for modules that ask the host context
  // for it; null when there is none.
  virtual void* nativeWindow() { return nullptr; }
  // Where the JavaScript host's native views go; null when there is nowhere.
  virtual std::shared_ptr<ViewSurface> viewSurface() { return nullptr; }
};

}  // namespace arbelune::host
