#pragma once
// One FluidSynth instance at a fixed rate, set up as an insert instrument:
// no driver, no built-in reverb or chorus, every sample loaded into memory
// at load time (a program change must never read the file), and no internal
// locking: one thread at a time drives it.

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <utility>

typedef struct _fluid_hashtable_t fluid_settings_t;
typedef struct _fluid_synth_t fluid_synth_t;

namespace audio {

class SamplerSynth {
 public:
  // nullptr when FluidSynth cannot be set up.
  static std::unique_ptr<SamplerSynth> create(double sampleRate);
  ~SamplerSynth();
  SamplerSynth(const SamplerSynth&) = delete;
  SamplerSynth& operator=(const SamplerSynth&) = delete;

  double sampleRate() const noexcept { return rate_; }
  // Parses the file (slow: the caller's thread) and remembers its presets.
  bool loadSoundFont(const std::string& path);
  const std::string& soundFontPath() const noexcept { return path_; }
  bool hasPreset(int bank, int program) const { return presets_.count({bank, program}) > 0; }

  // Renderer-safe: none of these allocates, locks or touches files.
  void selectPreset(uint8_t channel, int bank, uint8_t program) noexcept;
  void noteOn(uint8_t channel, uint8_t note, uint8_t velocity) noexcept;
  void noteOff(uint8_t channel, uint8_t note) noexcept;
  void controller(uint8_t channel, uint8_t cc, uint8_t value) noexcept;
  void programChange(uint8_t channel, uint8_t program) noexcept;
  void setTuningCents(float cents) noexcept;
  void setGain(float linear) noexcept;
  void silence() noexcept;
  void render(float* left, float* right, uint32_t frames) noexcept;

 private:
  SamplerSynth(double sampleRate, fluid_settings_t* settings, fluid_synth_t* synth);

  double rate_;
  fluid_settings_t* settings_;
  fluid_synth_t* synth_;
  int soundFont_ = -1;
  std::string path_;
  std::set<std::pair<int, int>> presets_;  // (bank, program)
};

}  // namespace audio
