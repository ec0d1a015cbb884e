#pragma once
// FFmpeg's own messages ("moov atom not found", encoder statistics) never
// reach stderr: errors and worse go to the system log at debug level, where
// they explain a file that a caller answered with its failure value; the
// rest (probing warnings, statistics) is dropped.

namespace audio {

// Installs the routing once; every user of libavformat/libavcodec calls it
// before its first FFmpeg call.
void routeFfmpegLog();

}  // namespace audio
