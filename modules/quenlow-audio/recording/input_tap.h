#pragma once
// The one tap on the engine's input, shared by recording, calibration and
// the tuner. Installing and removing run on the state queue; every captured
// buffer goes to the block on the audio input thread.

#include <functional>

#include "audio/audio_time.h"
#include "audio/pcm_buffer.h"

class ModuleCore;

class InputTap {
 public:
  // What the tap hands each buffer to, on the audio input thread.
  using Block = std::function<void(const audio::PCMBuffer& buffer, const audio::AudioTime& when)>;

  InputTap(ModuleCore& core, Block block);

  // Installs the tap unless it is there; without a usable input the
  // features run, but hear nothing.
  void ensureInputTap();
  // Removes it once no feature listens.
  void removeInputTapIfIdle();
  bool installed() const { return inputTapInstalled; }
  // The tap's block; audio input thread.
  void handleInputBuffer(const audio::PCMBuffer& buffer, const audio::AudioTime& when) const { block_(buffer, when); }

 private:
  ModuleCore& core_;
  const Block block_;
  bool inputTapInstalled = false;
};
