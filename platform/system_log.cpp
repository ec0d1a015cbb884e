#include "platform/system_log.h"

#include <syslog.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <mutex>
#include <utility>

namespace platform {
namespace {

std::mutex sinkMutex;
std::shared_ptr<const SystemLogSink> installedSink;

void writeToSyslog(std::string_view message) {
  static std::once_flag opened;
  // A null ident names the program; LOG_PERROR copies each line to stderr.
  std::call_once(opened, [] { openlog(nullptr, LOG_PID | LOG_PERROR, LOG_USER); });
  const int length = static_cast<int>(std::min<size_t>(message.size(), INT_MAX));
  // The message is data, never a format: "%" in it must print as itself.
  syslog(LOG_NOTICE, "%.*s", length, message.data());
}

}  // namespace

void logSystem(std::string_view message) {
  std::shared_ptr<const SystemLogSink> sink;
  {
    std::lock_guard lock(sinkMutex);
    sink = installedSink;
  }
  if (sink) {
    (*sink)(message);
  } else {
    writeToSyslog(message);
  }
}

void setSystemLogSink(SystemLogSink sink) {
  auto replacement = sink ? std::make_shared<const SystemLogSink>(std::move(sink)) : nullptr;
  std::lock_guard lock(sinkMutex);
  std::swap(installedSink, replacement);
}

}  // namespace platform
