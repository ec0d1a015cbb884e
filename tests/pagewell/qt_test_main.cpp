// The widget tests run on the offscreen platform, with the main queue on the
// GUI thread as in the hosts.
#include <gtest/gtest.h>

#include <QApplication>

#include <cstdlib>

#include "host/qt_main_queue.h"

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  platform::installMainQueue(arbelune::host::makeQtMainQueue());
  ::testing::InitGoogleTest(&argc, argv);
  const int status = RUN_ALL_TESTS();
  platform::installMainQueue(nullptr);
  return status;
}
