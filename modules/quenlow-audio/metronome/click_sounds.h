#pragma once
// The metronome's sounds: the synthesized clicks and bell, the user's click
// samples with the copies made of them, and the subdivision click. State
// queue only (and the creation action, which synthesizes them).

#include <cstdint>
#include <optional>
#include <random>
#include <string>

#include "audio/pcm_buffer.h"
#include "modules/quenlow-audio/core/feature_test_access.h"

class ModuleCore;

class ClickSounds {
 public:
  using Buffer = audio::BufferRef;

  ClickSounds(const ModuleCore& core, uint32_t noiseSeed);

  // The clicks, the subdivision click and the bell at the engine rate.
  void synthesize(double subVolume);
  std::optional<Buffer> makeClick(double freq, double decay, double amp);
  std::optional<Buffer> makeBell() const;
  // The subdivision click at `subVolume`: from the user's click when there
  // is one, else from the normal click.
  void rebuildSub(double subVolume);
  // The user's click and accent samples; an empty or unreadable click path
  // goes back to the synthesized clicks.
  void loadSound(const std::string& clickPath, const std::string& accentPath, double subVolume);

  // The click for an accent level (1, 2, 3) or a subdivision.
  std::optional<Buffer> clickBuffer(int64_t level, bool isSubdivision) const;
  std::optional<Buffer> bell() const { return bellBuffer; }
  // The synthesized accent click.
  std::optional<Buffer> accentClick() const { return clickAccent; }

 private:
  friend struct FeatureTestAccess;

  const ModuleCore& core_;
  std::mt19937 noise_;
  std::optional<Buffer> clickNormal, clickAccent, clickStrong;
  std::optional<Buffer> loadedNormal, loadedAccent, loadedStrong, baseSample, subBuffer, clickSub, bellBuffer;
};
