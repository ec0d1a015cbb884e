/*
 * Compresses a packed 8-bit RGB image into an in-memory JPEG, or nothing on bad dimensions or
 * failure.
 */
#include "modules/quenlow-audio/transport/jpeg_encoder.h"

#include <turbojpeg.h>

std::optional<std::vector<uint8_t>> encodeJpeg(const RgbImage& image, int quality) {
  // A 2 × 2 image must carry exactly 12 bytes.
  if (image.width <= 0 || image.height <= 0 ||
      image.pixels.size() != static_cast<size_t>(image.width) * static_cast<size_t>(image.height) * 3) {
    return std::nullopt;
  }
  tjhandle handle = tjInitCompress();
  if (!handle) return std::nullopt;
  unsigned char* data = nullptr;
  unsigned long size = 0;
  // Pitch 0 means rows of width × 3 bytes.
  const int status = tjCompress2(handle, image.pixels.data(), image.width, 0, image.height, TJPF_RGB, &data, &size,
                                 TJSAMP_420, quality, TJFLAG_ACCURATEDCT);
  std::optional<std::vector<uint8_t>> out;
  if (status == 0) out.emplace(data, data + size);
  // Freed on both outcomes, after any copy.
  tjFree(data);
  tjDestroy(handle);
  return out;
}
