// The audio module's desktop services on real Qt windows, offscreen: frames
// in the desktop's y-up coordinates, resizing that keeps the top edge and
// the window's minimum, title and colour, and files handed to the default
// application (caught here instead of launching one).

#include <gtest/gtest.h>

#include <QDesktopServices>
#include <QGuiApplication>
#include <QMainWindow>
#include <QScreen>
#include <QTest>
#include <QUrl>

#include "host/qt_desktop_host.h"
#include "host/qt_main_queue.h"
#include "platform/dispatch.h"

namespace arbelune::testing {

// Receives the URLs QDesktopServices would open.
class UrlCatcher : public QObject {
  Q_OBJECT

 public slots:
  void open(const QUrl& url) { opened.push_back(url.toString(QUrl::FullyEncoded).toStdString()); }

 public:
  std::vector<std::string> opened;
};

namespace {

struct Windows {
  Windows() {
    main.setMinimumSize(520, 660);
    main.setGeometry(100, 50, 1000, 700);
    main.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&main));
  }
  int bottom() const {
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    return screen.y() + screen.height();
  }
  QMainWindow main;
  host::QtDesktopHost desktop{[this] { return std::vector<QWidget*>{&main}; }};
};

TEST(QtDesktopHost, ResizingKeepsTheTopEdgeAndTheWindowsMinimum) {
  Windows w;
  DesktopWindow* window = w.desktop.windows().at(0);
  const QRect before = w.main.frameGeometry();  // with the decoration the platform draws
  const std::optional<WindowFrame> frame = window->frame();
  ASSERT_TRUE(frame);
  EXPECT_EQ(*frame, (WindowFrame{double(before.x()), double(w.bottom() - before.y() - before.height()),
                                 double(before.width()), double(before.height())}));
  ASSERT_TRUE(window->canSetFrame());
  window->setFrame({frame->x, frame->y + frame->height - 600, 800, 600});
  const QRect after = w.main.frameGeometry();
  EXPECT_EQ(after.topLeft(), before.topLeft());
  EXPECT_EQ(after.width(), 800);
  EXPECT_EQ(w.main.height(), 660);  // the window's minimum height holds
  window->setFrame({0, 0, 1e300, 1e300});  // saturates instead of overflowing
  EXPECT_LE(w.main.width(), QWIDGETSIZE_MAX);
  w.main.showFullScreen();
  EXPECT_FALSE(window->canSetFrame());
}

TEST(QtDesktopHost, TitleAndColourGoToTheWindowAndItsContent) {
  Windows w;
  auto* content = new QWidget;
  w.main.setCentralWidget(content);
  DesktopWindow* window = w.desktop.windows().at(0);
  window->setTitle("Scales \u2013 take 2");
  window->setBackground({0.039, 0.039, 0.047, 1.0});
  EXPECT_EQ(w.main.windowTitle(), QString::fromUtf8("Scales \u2013 take 2"));
  EXPECT_EQ(w.main.palette().color(QPalette::Window), QColor::fromRgbF(0.039f, 0.039f, 0.047f));
  EXPECT_EQ(content->palette().color(QPalette::Window), QColor::fromRgbF(0.039f, 0.039f, 0.047f));
}

// No portal answers here (the tests run without a session bus), so sharing
// falls back to the default application, as opening does.
TEST(QtDesktopHost, FilesGoToTheDefaultApplicationAsFileUrls) {
  platform::installMainQueue(host::makeQtMainQueue());
  UrlCatcher catcher;
  QDesktopServices::setUrlHandler("file", &catcher, "open");
  {
    Windows w;
    w.desktop.openExternally("/music/take 1#2 100%.wav");
    std::optional<bool> completed;
    w.desktop.presentShare("/music/take.wav", [&](bool done) { completed = done; });
    EXPECT_TRUE(w.desktop.isPresentingShare());
    EXPECT_TRUE(QTest::qWaitFor([&] { return completed.has_value(); }, 10000));
    EXPECT_EQ(completed, true);
    EXPECT_FALSE(w.desktop.isPresentingShare());
  }
  QDesktopServices::unsetUrlHandler("file");
  platform::installMainQueue(nullptr);
  EXPECT_EQ(catcher.opened,
            (std::vector<std::string>{"file:///music/take%201%232%20100%25.wav", "file:///music/take.wav"}));
}

}  // namespace
}  // namespace arbelune::testing

#include "qt_desktop_host_test.moc"
