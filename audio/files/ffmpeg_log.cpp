#include "audio/files/ffmpeg_log.h"

extern "C" {
#include <libavutil/log.h>
}

#include <cstdarg>
#include <string>

#include "platform/system_log.h"

namespace audio {
namespace {

// FFmpeg may hand a line over in pieces; each thread gathers its own until
// the line ends.
void toSystemLog(void* context, int level, const char* format, va_list args) {
  if (level > AV_LOG_ERROR) return;
  thread_local std::string line;
  thread_local int printPrefix = 1;
  char piece[1024];
  av_log_format_line2(context, level, format, args, piece, sizeof piece, &printPrefix);
  line += piece;
  if (line.empty() || line.back() != '\n') return;
  line.pop_back();
  platform::logSystemDebug("FFmpeg: " + line);
  line.clear();
}

}  // namespace

void routeFfmpegLog() {
  static const bool routed = [] {
    av_log_set_callback(toSystemLog);
    return true;
  }();
  (void)routed;
}

}  // namespace audio
