#pragma once
// A recorded signal played as a device's input, over and over: the whole
// file is decoded and brought to the device rate up front, so the device
// thread only copies.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace audio {

class LoopedInput {
 public:
  // nullptr when the file cannot be read, holds no frames or cannot be
  // converted to `deviceRate`.
  static std::unique_ptr<LoopedInput> load(const std::string& path, double deviceRate);

  uint32_t channels() const noexcept { return static_cast<uint32_t>(channels_.size()); }
  int64_t length() const noexcept { return length_; }

  // Device thread: the next `frames` frames of each of `count` channels;
  // channels beyond the file's repeat its last one.
  void fill(float* const* out, uint32_t count, uint32_t frames) noexcept;

 private:
  std::vector<std::vector<float>> channels_;
  int64_t length_ = 0;
  int64_t position_ = 0;
};

}  // namespace audio
