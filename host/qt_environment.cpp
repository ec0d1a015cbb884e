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

// The offscreen platform cannot carry out window calls (size hints, raising).
bool isOffscreenNotice(QtMsgType type, const QString& message) {
  return type == QtWarningMsg && message.startsWith(QLatin1String("This plugin does not support")) &&
         QGuiApplication::platformName() == QLatin1String("offscreen");
}

// Qt Multimedia converts video frames on the processor where the window
// system gives it no graphics context (offscreen, a virtual display); the
// picture is the same.
bool isCpuConversionNotice(const QString& message) {
  return message.endsWith(QLatin1String(": No RHI backend. Using CPU conversion."));
}

void filterNotice(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (isOffscreenNotice(type, message) || isCpuConversionNotice(message)) return;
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

void filterToolkitNotices() {
  qtHandler = qInstallMessageHandler(filterNotice);
}

}  // namespace arbelune::host
