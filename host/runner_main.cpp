// The runner program. Its main thread runs a Qt loop on the offscreen
// platform and serves as the main queue, as the desktop host's GUI thread
// does, so that the shared video player and native views work headless too:
// the views go into an offscreen window. The bundle runs beside the loop and
// its end quits it.

#include <QApplication>
#include <QWidget>

#include <cstdlib>
#include <future>
#include <memory>

#include "host/module_registry.h"
#include "host/qt_desktop_host.h"
#include "host/qt_environment.h"
#include "host/qt_main_queue.h"
#include "host/qt_view_surface.h"
#include "host/runner.h"
#include "modules/quenlow-audio/qt/qt_video_player.h"
#include "modules/quenlow-audio/views/qt/qt_views.h"

namespace {

constexpr int kWindowWidth = 1024;
constexpr int kWindowHeight = 768;

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  arbelune::host::preparePrivateRuntimeDir();
  arbelune::host::filterToolkitNotices();
  VideoPlayerFactory videoPlayers = makeQtVideoPlayerFactory();
  int qtArgc = 1;  // the command line is the runner's, not Qt's
  QApplication app(qtArgc, argv);
  platform::installMainQueue(arbelune::host::makeQtMainQueue());
  auto window = std::make_unique<QWidget>();
  window->resize(kWindowWidth, kWindowHeight);
  window->show();
  auto desktop = std::make_shared<arbelune::host::QtDesktopHost>([&window] {
    return window ? std::vector<QWidget*>{window.get()} : std::vector<QWidget*>{};
  });
  const auto modules = arbelune::host::registeredModules(std::move(videoPlayers), makeQtViewFactories(), desktop);
  auto views = std::make_shared<arbelune::host::QtViewSurface>(*window);

  std::future<int> run = std::async(std::launch::async, [&] {
    const int code = arbelune::host::runBundle(argc, argv, modules, views, arbelune::host::registeredComponents());
    QMetaObject::invokeMethod(qApp, [code] { QCoreApplication::exit(code); }, Qt::QueuedConnection);
    return code;
  });
  QApplication::exec();
  const int code = run.get();
  views.reset();
  desktop.reset();
  window.reset();
  zvVideoPlayer().reset();  // its media player must go before the application object
  platform::installMainQueue(nullptr);
  return code;
}
