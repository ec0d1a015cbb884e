#include "platform/system_log.h"

#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <memory>
#include <mutex>
#include <utility>

namespace platform {
namespace {

std::mutex sinkMutex;
std::shared_ptr<const SystemLogSink> installedSink;

void writeToSyslog(std::string_view message, LogLevel level) {
  static std::once_flag opened;
  // A null ident names the program.
  std::call_once(opened, [] { openlog(nullptr, LOG_PID, LOG_USER); });
  const int length = static_cast<int>(std::min<size_t>(message.size(), INT_MAX));
  // The message is data, never a format: "%" in it must print as itself.
  syslog(level == LogLevel::Debug ? LOG_DEBUG : LOG_NOTICE, "%.*s", length, message.data());
  // The echo syslog's LOG_PERROR would give, kept off the debug lines. One
  // call, so that lines from several threads never interleave.
  if (level != LogLevel::Debug)
    std::fprintf(stderr, "%s[%d]: %.*s\n", program_invocation_short_name, static_cast<int>(::getpid()), length,
                 message.data());
}

}  // namespace

void logSystem(std::string_view message, LogLevel level) {
  std::shared_ptr<const SystemLogSink> sink;
  {
    std::lock_guard lock(sinkMutex);
    sink = installedSink;
  }
  if (sink) {
    (*sink)(message);
  } else {
    writeToSyslog(message, level);
  }
}

void setSystemLogSink(SystemLogSink sink) {
  auto replacement = sink ? std::make_shared<const SystemLogSink>(std::move(sink)) : nullptr;
  std::lock_guard lock(sinkMutex);
  std::swap(installedSink, replacement);
}

}  // namespace platform
