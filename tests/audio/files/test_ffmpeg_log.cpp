/*
 * Checks routeFfmpegLog. Error-level FFmpeg messages must reach the system log sink as one line
 * with an "FFmpeg: " prefix, even when they arrive in pieces. Warnings and info must be dropped,
 * and nothing may be echoed to stderr.
 */
#include "audio/files/ffmpeg_log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/system_log.h"

extern "C" {
#include <libavutil/log.h>
}

namespace audio {
namespace {

TEST(FfmpegLog, ErrorsReachTheSystemLogAsWholeLinesAndChatterDoesNot) {
  routeFfmpegLog();
  routeFfmpegLog();  // a second user installs nothing more
  std::vector<std::string> lines;
  platform::setSystemLogSink([&](std::string_view line) { lines.emplace_back(line); });
  ::testing::internal::CaptureStderr();
  av_log(nullptr, AV_LOG_ERROR, "no decoder for stream %d", 3);
  av_log(nullptr, AV_LOG_ERROR, ", skipped\n");
  av_log(nullptr, AV_LOG_WARNING, "guessing channel layout\n");
  av_log(nullptr, AV_LOG_INFO, "encoder statistics\n");
  const std::string echoed = ::testing::internal::GetCapturedStderr();
  platform::setSystemLogSink(nullptr);

  // The unterminated first error is held until the second supplies its newline, and the newline is
  // then stripped.
  EXPECT_EQ(lines, (std::vector<std::string>{"FFmpeg: no decoder for stream 3, skipped"}));
  EXPECT_EQ(echoed, "");
}

}  // namespace
}  // namespace audio
