#pragma once
// How long a watcher of a lost sound server waits before each new attempt to
// reach it: doubling from the first wait up to the last, and back to the
// first once the server answers.

#include <algorithm>
#include <chrono>

namespace audio {

class ReconnectDelay {
 public:
  static constexpr std::chrono::milliseconds kFirst{100};
  static constexpr std::chrono::milliseconds kLast{800};

  std::chrono::milliseconds next() {
    const auto wait = wait_;
    wait_ = std::min(wait_ * 2, kLast);
    return wait;
  }
  void reset() { wait_ = kFirst; }

 private:
  std::chrono::milliseconds wait_ = kFirst;
};

}  // namespace audio
