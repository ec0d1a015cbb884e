#pragma once
// Small movies made with FFmpeg's libraries for the tests: MPEG-4 Part 2
// video of moving bars at 10 frames a second, in the container the path's
// extension names (.mov, .mp4).

#include <string>

namespace zvtest {

struct TestMovie {
  int width = 64;
  int height = 64;
  double seconds = 1;
  bool sound = false;   // a stereo 16-bit PCM track of 440 Hz at 44.1 kHz
  bool turned = false;  // marked to be shown turned a quarter clockwise
};

std::string writeTestMovie(const std::string& path, const TestMovie& movie);

}  // namespace zvtest
