#pragma once
// FFmpeg's own messages go to the system log at debug level, errors only:
// probing warns about every file it looks at and the encoders report their
// statistics, while the application keeps its own log of what failed. Every
// user of the libraries calls this before its first call into them; the
// first call installs the route, later ones do nothing.

namespace audio {

void routeFfmpegLog();

}  // namespace audio
