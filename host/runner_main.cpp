// The runner program. Its main thread runs a Qt loop on the offscreen
// platform and serves as the main queue, as the desktop host's GUI thread
// does, so that the shared video player works headless too; the bundle runs
// beside it and its end quits the loop.

#include <QGuiApplication>

#include <cstdlib>
#include <future>

#include "host/module_registry.h"
#include "host/qt_environment.h"
#include "host/qt_main_queue.h"
#include "host/runner.h"
#include "modules/quenlow-audio/qt/qt_video_player.h"

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  arbelune::host::preparePrivateRuntimeDir();
  arbelune::host::filterOffscreenNotices();
  int qtArgc = 1;  // the command line is the runner's, not Qt's
  QGuiApplication app(qtArgc, argv);
  platform::installMainQueue(arbelune::host::makeQtMainQueue());
  const auto modules = arbelune::host::registeredModules(makeQtVideoPlayerFactory());

  std::future<int> run = std::async(std::launch::async, [&] {
    const int code = arbelune::host::runBundle(argc, argv, modules);
    QMetaObject::invokeMethod(qApp, [code] { QCoreApplication::exit(code); }, Qt::QueuedConnection);
    return code;
  });
  QGuiApplication::exec();
  const int code = run.get();
  zvVideoPlayer().reset();  // its media player must go before the application object
  platform::installMainQueue(nullptr);
  return code;
}
