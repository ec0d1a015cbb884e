#pragma once
// JPEG encoding (4:2:0) at a quality of 1…100.

#include <cstdint>
#include <optional>
#include <vector>

#include "modules/quenlow-audio/transport/rgb_image.h"

std::optional<std::vector<uint8_t>> encodeJpeg(const RgbImage& image, int quality);
