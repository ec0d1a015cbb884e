// Qt view tests run offscreen with the main queue on the GUI thread, as in
// the hosts, so that views post and deliver there.
#include <gtest/gtest.h>

#include <QApplication>

#include <cstdlib>

#include "host/qt_main_queue.h"
#include "modules/quenlow-audio/transport/video_player.h"

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  platform::installMainQueue(arbelune::host::makeQtMainQueue());
  ::testing::InitGoogleTest(&argc, argv);
  const int status = RUN_ALL_TESTS();
  zvVideoPlayer().reset();  // its media player must go before the application object
  platform::installMainQueue(nullptr);
  return status;
}
