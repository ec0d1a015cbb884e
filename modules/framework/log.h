#pragma once
// Where the framework reports what it drops (undeclared events, events sent
// before a host knows the module). Standard error unless a host or a test
// installs its own sink.

#include <functional>
#include <string_view>

namespace nm {

using LogSink = std::function<void(std::string_view message)>;

void logWarning(std::string_view message);
// Installs `sink` (an empty one restores standard error); returns the previous sink.
LogSink setLogSink(LogSink sink);

}  // namespace nm
