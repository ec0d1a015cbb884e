#include "audio/files/ffmpeg_log.h"

#include <cstdarg>
#include <mutex>
#include <string>

#include "platform/system_log.h"

extern "C" {
#include <libavutil/log.h>
}

namespace audio {
namespace {

// FFmpeg may hand over one line in several calls; each thread gathers its
// own until the newline.
thread_local std::string partialLine;
thread_local int printPrefix = 1;

void toSystemLog(void* context, int level, const char* format, va_list args) {
  if (level > av_log_get_level()) return;
  char piece[1024];
  av_log_format_line2(context, level, format, args, piece, sizeof piece, &printPrefix);
  partialLine += piece;
  if (partialLine.empty() || partialLine.back() != '\n') return;
  partialLine.pop_back();
  platform::logSystemDebug("ffmpeg: " + partialLine);
  partialLine.clear();
}

}  // namespace

void routeFfmpegLog() {
  static std::once_flag once;
  std::call_once(once, [] {
    av_log_set_level(AV_LOG_ERROR);
    av_log_set_callback(toSystemLog);
  });
}

}  // namespace audio
