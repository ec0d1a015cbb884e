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

// Notices are copied to stderr as LOG_PERROR would copy them ("name[pid]:
// message"); debug lines are not, which LOG_PERROR cannot tell apart.
void writeToSyslog(int priority, std::string_view message) {
  static std::once_flag opened;
  // A null ident names the program.
  std::call_once(opened, [] { openlog(nullptr, LOG_PID, LOG_USER); });
  const int length = static_cast<int>(std::min<size_t>(message.size(), INT_MAX));
  // The message is data, never a format: "%" in it must print as itself.
  syslog(priority, "%.*s", length, message.data());
  if (priority != LOG_DEBUG)
    std::fprintf(stderr, "%s[%d]: %.*s\n", program_invocation_short_name, static_cast<int>(::getpid()), length,
                 message.data());
}

void log(int priority, std::string_view message) {
  std::shared_ptr<const SystemLogSink> sink;
  {
    std::lock_guard lock(sinkMutex);
    sink = installedSink;
  }
  if (sink) {
    (*sink)(message);
  } else {
    writeToSyslog(priority, message);
  }
}

}  // namespace

void logSystem(std::string_view message) { log(LOG_NOTICE, message); }

void logSystemDebug(std::string_view message) { log(LOG_DEBUG, message); }

void setSystemLogSink(SystemLogSink sink) {
  auto replacement = sink ? std::make_shared<const SystemLogSink>(std::move(sink)) : nullptr;
  std::lock_guard lock(sinkMutex);
  std::swap(installedSink, replacement);
}

}  // namespace platform
