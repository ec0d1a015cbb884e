#pragma once
// Messages for the system log: syslog(3). Notices are echoed to stderr
// because a container or a bare session often has no syslog daemon to
// receive them; debug lines (libraries' own chatter) go to syslog only.
// Tests install a sink to capture the lines, of every level, instead.

#include <functional>
#include <string_view>

namespace platform {

enum class LogLevel { Debug, Notice };

using SystemLogSink = std::function<void(std::string_view message)>;

void logSystem(std::string_view message, LogLevel level = LogLevel::Notice);
// nullptr restores syslog.
void setSystemLogSink(SystemLogSink sink);

}  // namespace platform
