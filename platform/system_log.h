#pragma once
// Messages for the system log: syslog(3), echoed to stderr because a
// container or a bare session often has no syslog daemon to receive them.
// Debug messages (what libraries say about the files they read) go to the
// system log alone, at debug priority. Tests install a sink to capture the
// lines instead.

#include <functional>
#include <string_view>

namespace platform {

using SystemLogSink = std::function<void(std::string_view message)>;

void logSystem(std::string_view message);
void logSystemDebug(std::string_view message);
// nullptr restores syslog.
void setSystemLogSink(SystemLogSink sink);

}  // namespace platform
