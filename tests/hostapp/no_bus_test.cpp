// Without a session bus nothing is sent or received, and the log says so once.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/system_log.h"
#include "platform/system_notifications.h"

namespace {

TEST(SystemNotifications, NoSessionBusIsReportedOnce) {
  setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/arbelune-test-bus", 1);
  std::vector<std::string> lines;
  platform::setSystemLogSink([&lines](std::string_view line) { lines.emplace_back(line); });
  platform::SystemNotifications notifications;
  notifications.post("com.harbenlode.arbelune.metronome.toggle");
  notifications.post("com.harbenlode.arbelune.metronome.toggle");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("no session bus"), std::string::npos) << lines[0];
  EXPECT_FALSE(notifications.observe("x", [] {}));
  EXPECT_FALSE(notifications.observe("x", [] {}));
  EXPECT_EQ(lines.size(), 2u);  // one more for observing
  platform::setSystemLogSink(nullptr);
}

}  // namespace
