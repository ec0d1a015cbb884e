/*
 * Tests the shared log sink: a sink set with setSystemLogSink receives each line from logSystem
 * and logSystemDebug as written, and setSystemLogSink(nullptr) returns to the default path, whose
 * stderr echo the tests capture. Each test clears the sink before its captured vector goes out of
 * scope.
 */
#include "platform/system_log.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace platform {
namespace {

TEST(SystemLog, SinkCapturesLinesAndNullRestoresSyslog) {
  std::vector<std::string> lines;
  setSystemLogSink([&](std::string_view line) { lines.emplace_back(line); });
  logSystem("engine restarted");
  EXPECT_EQ(lines, (std::vector<std::string>{"engine restarted"}));

  setSystemLogSink(nullptr);
  ::testing::internal::CaptureStderr();
  // The percent signs and %n must come through unchanged, showing the text is passed as data and
  // not as a format.
  logSystem("100% %s %n done");
  const std::string echoed = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(echoed.find("100% %s %n done"), std::string::npos) << echoed;
  // The stderr echo carries the process id in brackets.
  EXPECT_NE(echoed.find("[" + std::to_string(getpid()) + "]"), std::string::npos) << echoed;
  // The sink was cleared, so the second line must not reach the vector.
  EXPECT_EQ(lines.size(), 1u);
}

// Debug lines reach a sink, but never stderr: libraries' remarks about the
// files they read are for the log alone.
TEST(SystemLog, DebugLinesStayOffStderr) {
  std::vector<std::string> lines;
  setSystemLogSink([&](std::string_view line) { lines.emplace_back(line); });
  logSystemDebug("decoder remark");
  EXPECT_EQ(lines, (std::vector<std::string>{"decoder remark"}));
  setSystemLogSink(nullptr);
  ::testing::internal::CaptureStderr();
  logSystemDebug("decoder remark");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

}  // namespace
}  // namespace platform
