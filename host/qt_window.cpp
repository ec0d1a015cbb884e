/*
 * Builds the application window: a QMainWindow whose central widget holds, through a margin-free
 * vertical layout, one content widget in which the view surface places native views. WidgetView
 * wraps a widget for background, opacity and first-subview queries, and Scene passes a minimum
 * size on to the main window. rootView and scene answer null until the central widget and the
 * native window handle exist.
 */
#include "host/qt_window.h"

#include <QColor>
#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>
#include <QWidget>
#include <QWindow>

#include "host/qt_background.h"
#include "host/qt_dark_appearance.h"
#include "host/qt_view_surface.h"

namespace arbelune::host {
namespace {

QColor toQColor(Rgba c) { return QColor::fromRgbF(float(c.red), float(c.green), float(c.blue), float(c.alpha)); }

}  // namespace

class QtWindow::WidgetView final : public View {
 public:
  explicit WidgetView(QWidget& widget) : widget_(widget) {}
  void setBackground(Rgba colour) override { paintBackground(widget_, toQColor(colour)); }
  // Opaque: the view covers all of its area with its background. Qt's own
  // fill does that; WA_OpaquePaintEvent would skip the fill and leave the
  // area unpainted, since the host's content view paints nothing itself.
  void setOpaque(bool opaque) override {
    if (opaque) widget_.setAutoFillBackground(true);
  }
  View* firstSubview() override {
    const auto children = widget_.findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    if (children.isEmpty()) return nullptr;
    // The wrapper for the first direct child is cached and rebuilt only when that child has
    // changed, so the returned pointer stays valid until a later call sees a different first
    // child.
    if (!first_ || &first_->widget_ != children.front()) first_ = std::make_unique<WidgetView>(*children.front());
    return first_.get();
  }

 private:
  QWidget& widget_;
  std::unique_ptr<WidgetView> first_;
};

class QtWindow::Scene final : public WindowScene, public SizeRestrictions {
 public:
  explicit Scene(QMainWindow& window) : window_(window) {}
  SizeRestrictions* sizeRestrictions() override { return this; }
  void setMinimumSize(Size size) override { window_.setMinimumSize(size.width, size.height); }

 private:
  QMainWindow& window_;
};

QtWindow::QtWindow() : window_(std::make_unique<QMainWindow>()) {
  window_->setWindowTitle("Arbelune");
  auto* root = new QWidget(window_.get());
  auto* layout = new QVBoxLayout(root);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* content = new QWidget(root);  // where the JavaScript host's content goes
  layout->addWidget(content);
  // viewSurface hands out this same shared surface, so the surface and the window share the
  // content widget.
  views_ = std::make_shared<QtViewSurface>(*content);
  window_->setCentralWidget(root);
  root_ = std::make_unique<WidgetView>(*root);
  scene_ = std::make_unique<Scene>(*window_);
  // Without a primary screen the window keeps Qt's default geometry.
  if (QScreen* screen = QGuiApplication::primaryScreen()) window_->setGeometry(screen->availableGeometry());
  window_->show();
}

QtWindow::~QtWindow() = default;

void QtWindow::setInterfaceStyle(InterfaceStyle style) {
  // Only Dark changes anything; any other style leaves the palette as it was.
  if (style != InterfaceStyle::Dark) return;
  window_->setPalette(darkPalette());
  applyDarkAppearance();
}

void QtWindow::setBackground(Rgba colour) { paintBackground(*window_, toQColor(colour)); }

View* QtWindow::rootView() { return window_->centralWidget() ? root_.get() : nullptr; }

WindowScene* QtWindow::scene() { return window_->windowHandle() ? scene_.get() : nullptr; }

}  // namespace arbelune::host
