#pragma once
// An 8-bit RGB image, rows packed without padding.

#include <cstdint>
#include <vector>

struct RgbImage {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> pixels;  // width × height × 3
};
