#include "host/qt_environment.h"

#include <QByteArray>
#include <QGuiApplication>
#include <QString>
#include <QtGlobal>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace arbelune::host {
namespace {

QtMessageHandler qtHandler = nullptr;

bool isPrivateFolder(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() &&
         (st.st_mode & 0777) == 0700;
}

void filterNotice(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (type == QtWarningMsg && message.startsWith(QLatin1String("This plugin does not support")) &&
      QGuiApplication::platformName() == QLatin1String("offscreen")) {
    return;
  }
  if (qtHandler) {
    qtHandler(type, context, message);
  } else {
    std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
  }
}

}  // namespace

void preparePrivateRuntimeDir() {
  const char* given = std::getenv("XDG_RUNTIME_DIR");
  if (given && *given) return;
  const char* tmp = std::getenv("TMPDIR");
  std::string path = std::string(tmp && *tmp ? tmp : "/tmp") + "/arbelune-runtime-" + std::to_string(::getuid());
  ::mkdir(path.c_str(), 0700);
  if (!isPrivateFolder(path)) {
    // Somebody else's, or a link: take a fresh folder of our own instead.
    path = std::string(tmp && *tmp ? tmp : "/tmp") + "/arbelune-runtime-XXXXXX";
    if (!::mkdtemp(path.data())) return;
  }
  ::setenv("XDG_RUNTIME_DIR", path.c_str(), 1);
}

void filterOffscreenNotices() {
  qtHandler = qInstallMessageHandler(filterNotice);
}

}  // namespace arbelune::host
