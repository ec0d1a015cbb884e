#pragma once
// A Freeverb-style stereo reverb: eight damped feedback combs in parallel and
// four allpasses in series per channel, the right bank detuned by a few
// samples for width. The delay lines are sized once for the highest rate we
// accept, so a rate change on the renderer only picks shorter lengths.

#include <cstdint>
#include <vector>

namespace audio {

class StereoReverb {
 public:
  static constexpr double kMaxSampleRate = 192000;

  StereoReverb();  // allocates every delay line

  // Renderer thread: no allocation; clears the tail.
  void setSampleRate(double rate) noexcept;
  double sampleRate() const noexcept { return rate_; }
  // 0…1 each: longer tails, darker tails.
  void setRoomSize(float size) noexcept;
  void setDamping(float damping) noexcept;
  void clear() noexcept;

  // Writes the wet signal for the input (summed to mono, as the combs take it).
  void process(const float* inL, const float* inR, float* wetL, float* wetR, uint32_t frames) noexcept;

 private:
  struct Comb {
    std::vector<float> line;
    uint32_t length = 1, index = 0;
    float store = 0;
    float tick(float in, float feedback, float damp) noexcept;
  };
  struct Allpass {
    std::vector<float> line;
    uint32_t length = 1, index = 0;
    float tick(float in) noexcept;
  };
  static constexpr int kCombs = 8;
  static constexpr int kAllpasses = 4;

  Comb combs_[2][kCombs];
  Allpass allpasses_[2][kAllpasses];
  double rate_ = 0;
  float feedback_ = 0.84f;
  float damp_ = 0.2f;
};

}  // namespace audio
