#pragma once
// The engine's last render time, written by the device thread once per cycle
// and read from any thread without either side waiting.

#include <cstdint>
#include <optional>

#include "audio/audio_time.h"
#include "platform/seqlock.h"

namespace audio {

struct RenderStamp {
  int64_t sampleTime = 0;  // engine frame of the cycle's first frame
  HostTime hostTime = 0;   // host time of that frame
  uint32_t frames = 0;     // frames in the cycle
};

class RenderClock {
 public:
  void publish(const RenderStamp& s) noexcept { cell_.publish({s, true}); }
  void invalidate() noexcept { cell_.publish({}); }
  std::optional<RenderStamp> read() const noexcept {
    const Published p = cell_.read();
    if (!p.valid) return std::nullopt;
    return p.stamp;
  }

 private:
  struct Published {
    RenderStamp stamp;
    bool valid = false;
  };
  platform::Seqlock<Published> cell_;
};

}  // namespace audio
