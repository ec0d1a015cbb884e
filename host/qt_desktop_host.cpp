/*
 * Adapts the host's Qt widgets to the audio module's desktop interfaces. windows() asks the
 * callback for the current widgets on every call and wraps each non-null one in a new Window,
 * discarding the wrappers from the previous call. Frames use a y axis that grows upward from the
 * primary screen's bottom edge, converted to and from Qt's top-down coordinates. Sharing goes
 * through the portal, and presenting_ stays true until its answer arrives.
 */
#include "host/qt_desktop_host.h"

#include <QDesktopServices>
#include <QGuiApplication>
#include <QMainWindow>
#include <QScreen>
#include <QUrl>
#include <QWindow>

#include <algorithm>
#include <climits>
#include <cmath>

#include "host/qt_background.h"

namespace arbelune::host {
namespace {

// Pixels from a desktop coordinate: rounded, and capped far inside int.
int pixels(double value) {
  constexpr double kLimit = INT_MAX / 2;
  // Clamping to ±INT_MAX/2 before rounding keeps huge or infinite values from overflowing int; for
  // example, 1e12 becomes 1073741823.
  return static_cast<int>(std::lround(std::clamp(value, -kLimit, kLimit)));
}

// The bottom edge of the primary screen, where the frames' y axis starts.
int desktopBottom() {
  const QScreen* screen = QGuiApplication::primaryScreen();
  // Without a primary screen, 0 serves as the bottom edge.
  if (!screen) return 0;
  const QRect g = screen->geometry();
  return g.y() + g.height();
}

bool openWithDefaultApp(const std::string& path) {
  return QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(path)));
}

// The window the portal's chooser belongs to, in its naming; X11 only.
std::string portalParent(QWidget* window) {
  if (!window || QGuiApplication::platformName() != "xcb") return "";
  // The window id is written in hexadecimal after "x11:"; on other platforms, or without a window,
  // the parent is empty.
  return "x11:" + QString::number(window->winId(), 16).toStdString();
}

}  // namespace

class QtDesktopHost::Window final : public DesktopWindow {
 public:
  explicit Window(QWidget& widget) : widget_(&widget) {}

  void setBackground(WindowColour c) override {
    const QColor colour = QColor::fromRgbF(float(c.red), float(c.green), float(c.blue), float(c.alpha));
    paintBackground(*widget_, colour);
    if (auto* main = qobject_cast<QMainWindow*>(widget_.data()); main && main->centralWidget()) {
      paintBackground(*main->centralWidget(), colour);
    }
  }
  void setTitle(const std::string& title) override { widget_->setWindowTitle(QString::fromStdString(title)); }
  bool isKey() const override { return widget_->isActiveWindow(); }

  std::optional<WindowFrame> frame() const override {
    // There is no frame for a hidden window or one without a native window handle.
    if (!widget_->isVisible() || !widget_->windowHandle()) return std::nullopt;
    const QRect f = widget_->frameGeometry();
    // Example: with a screen from y 0 to 1080, a frame at Qt y 100 with height 500 gives 1080 -
    // 100 - 500 = 480.
    return WindowFrame{double(f.x()), double(desktopBottom() - f.y() - f.height()), double(f.width()),
                       double(f.height())};
  }
  bool canSetFrame() const override { return !widget_->isFullScreen() && !widget_->isMaximized(); }

  // The frame includes the window manager's decoration; resize() takes the inside.
  void setFrame(WindowFrame f) override {
    const int width = pixels(f.width), height = pixels(f.height);
    // The decoration is the outer size minus the inner size. A requested 800x600 with 0x30 of
    // decoration resizes the inside to 800x570, while move() places the outer frame.
    const QSize decoration = widget_->frameGeometry().size() - widget_->geometry().size();
    widget_->move(pixels(f.x), pixels(double(desktopBottom()) - f.y - f.height));
    widget_->resize(width - decoration.width(), height - decoration.height());
  }

 private:
  // QPointer becomes null if the widget is destroyed.
  QPointer<QWidget> widget_;
};

QtDesktopHost::QtDesktopHost(std::function<std::vector<QWidget*>()> windows) : list_(std::move(windows)) {}

QtDesktopHost::~QtDesktopHost() = default;

std::vector<DesktopWindow*> QtDesktopHost::windows() {
  // Clearing here invalidates every pointer returned by the previous call.
  windows_.clear();
  std::vector<DesktopWindow*> out;
  for (QWidget* widget : list_()) {
    if (!widget) continue;
    out.push_back(windows_.emplace_back(std::make_unique<Window>(*widget)).get());
  }
  return out;
}

void QtDesktopHost::presentShare(const std::string& path, std::function<void(bool)> completed) {
  // presenting_ stays true from the request until the answer callback runs.
  presenting_ = true;
  const std::vector<QWidget*> windows = list_();
  portal_.ask(path, portalParent(windows.empty() ? nullptr : windows.front()),
              [this, path, completed = std::move(completed)](platform::PortalAnswer answer) {
                presenting_ = false;
                // When no portal answers, the file opens in its default application and that
                // result is reported as completion.
                if (answer == platform::PortalAnswer::Unavailable) return completed(openWithDefaultApp(path));
                completed(answer == platform::PortalAnswer::Completed);
              });
}

void QtDesktopHost::openExternally(const std::string& path) { openWithDefaultApp(path); }

}  // namespace arbelune::host
