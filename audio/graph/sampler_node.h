#pragma once
// A soundbank instrument (SF2/SF3) played through FluidSynth, stereo out.
//
// Threads. While the engine renders, only the renderer touches the synth:
// notes, controllers, tuning, gain and preset selections travel as commands
// applied at the next cycle's start. While it does not (engine stopped, node
// detached) the calling control thread applies them at once. Calls come from
// one control thread at a time, the one that also starts and stops the engine.
//
// Loading. A soundfont is parsed on the calling thread into a fresh synth,
// which is handed to the renderer by a command; the renderer hands the old
// synth back through a ring and the control side frees it. The loaded synth
// outlives engine stops and starts, so loading the same file again at the
// same rate is only a preset selection, never a parse.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "audio/graph/audio_node.h"
#include "audio/spsc_ring.h"

namespace audio {

class SamplerSynth;

class SamplerNode : public AudioNode {
 public:
  // Bank select MSBs: the melodic bank takes its variation from the LSB.
  static constexpr uint8_t kMelodicBankMSB = 121;
  static constexpr uint8_t kPercussionBankMSB = 120;
  // FluidSynth's default gain is 0.2, which leaves a piano ≈ 30 dB below full scale.
  static constexpr float kBaseGain = 1.0f;

  SamplerNode();
  ~SamplerNode() override;

  // Loads (or reuses) the soundfont and selects the instrument on channel 0.
  // False when the file does not load or has no such instrument.
  bool loadSoundBankInstrument(const std::string& path, uint8_t program, uint8_t bankMSB, uint8_t bankLSB);
  void startNote(uint8_t note, uint8_t velocity, uint8_t channel = 0);
  void stopNote(uint8_t note, uint8_t channel = 0);
  void sendController(uint8_t controller, uint8_t value, uint8_t channel = 0);
  void sendProgramChange(uint8_t program, uint8_t channel = 0);
  // Shifts the whole keyboard; a non-finite value means 0.
  void setGlobalTuningCents(float cents);
  // Gain = kBaseGain × 10^(dB/20); a non-finite value means 0 dB.
  void setMasterGainDb(float db);

  // How many times a soundfont file was parsed.
  uint64_t soundFontFileLoads() const noexcept { return fileLoads_.load(std::memory_order_relaxed); }

 protected:
  void beginCycle(const RenderCycle& cycle) noexcept override;
  void render(const RenderCycle& cycle, RenderInputs& inputs, const AudioBus& out) noexcept override;
  void resetForStop() override;

 private:
  struct Command {
    enum class Kind : uint8_t { NoteOn, NoteOff, Controller, ProgramChange, SelectPreset, Tuning, Gain, Install };
    Kind kind = Kind::NoteOn;
    uint8_t channel = 0;
    uint8_t data1 = 0;
    uint8_t data2 = 0;
    int bank = 0;
    float value = 0;
    SamplerSynth* synth = nullptr;
  };

  static int soundFontBank(uint8_t msb, uint8_t lsb) noexcept;
  bool rendererActive() const noexcept;
  bool submit(const Command& c);
  void apply(const Command& c) noexcept;  // renderer side
  bool install(std::unique_ptr<SamplerSynth> synth);
  void collectRetired();

  // Control side.
  std::mutex producer_;
  SpscRing<Command> commands_;
  std::vector<std::unique_ptr<SamplerSynth>> owned_;  // the live synth and any pending or retired one
  SamplerSynth* latest_ = nullptr;                     // the synth the renderer has or is about to get
  size_t installsInFlight_ = 0;
  float tuningCents_ = 0;
  float gainDb_ = 0;
  std::atomic<uint64_t> fileLoads_{0};

  // Renderer side; the ring carries every replaced synth (or nullptr) back.
  SpscRing<SamplerSynth*> retired_;
  SamplerSynth* synth_ = nullptr;
  std::vector<float> monoScratch_;
};

}  // namespace audio
