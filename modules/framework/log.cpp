/*
 * Keeps one process-wide warning sink behind a mutex, so logWarning and setLogSink can be called
 * from any thread.
 */
#include "modules/framework/log.h"

#include <cstdio>
#include <mutex>
#include <string>
#include <utility>

namespace nm {
namespace {

// Function-local statics are built on first use, so logging works during other static
// initialisation.
std::mutex& sinkMutex() {
  static std::mutex mutex;
  return mutex;
}

LogSink& currentSink() {
  static LogSink sink;
  return sink;
}

}  // namespace

void logWarning(std::string_view message) {
  std::lock_guard lock(sinkMutex());
  if (currentSink()) {
    currentSink()(message);
  } else {
    std::fprintf(stderr, "nm: %.*s\n", static_cast<int>(message.size()), message.data());
  }
}

LogSink setLogSink(LogSink sink) {
  std::lock_guard lock(sinkMutex());
  return std::exchange(currentSink(), std::move(sink));
}

}  // namespace nm
