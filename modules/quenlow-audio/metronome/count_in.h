#pragma once
// The spoken count-in: one bar of counted words (or stick clicks) on the
// metronome's first ticks, the words fitted to the beat by time compression.
// Which words a bar counts and whether the count-in is on come from the
// metronome's settings; the samples are decoded here when their paths
// change. State queue only.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "audio/pcm_buffer.h"
#include "modules/quenlow-audio/core/feature_test_access.h"
#include "modules/quenlow-audio/metronome/metronome_config_record.h"

class ModuleCore;
class Metronome;

class CountIn {
 public:
  using Buffer = audio::BufferRef;

  explicit CountIn(ModuleCore& core);

  // The samples of "configure": decoded again where their paths changed.
  void configureSamples(const MetronomeConfigRecord& r);
  // At a metronome start: the bar's words, how many ticks count in (none
  // for an aligned start), and the words fitted to the beat.
  void startLocked(const MetronomeConfigRecord& settings, double bpm, bool aligned);
  bool isCounting() const { return countInTicksRemaining >= 1; }
  // Plays the count-in tick at sample time p and answers its number; the
  // metronome's clock moves on by that tick's interval.
  int64_t tickLocked(int64_t p, Metronome& metronome);
  void cancel() { countInTicksRemaining = 0; }

  // Frames up to the end of the speech: to the last sample above 2 % of the
  // peak (at least 0.0015); 0 for silence.
  static int64_t speechFrames(const Buffer& buffer);
  // Without the silence after the speech, but for 6 ms.
  Buffer trimmedTail(const Buffer& buffer) const;
  // Counting groups of fours and threes for a bar of n beats.
  static std::vector<int64_t> defaultCountSplit(int64_t n, int64_t denominator);
  // The word spoken on each beat of the bar: its number within its group.
  static std::vector<int64_t> buildCountInWords(const MetronomeConfigRecord& settings);
  // Shorter by `rate`, at the same pitch.
  std::optional<Buffer> timeCompressed(const Buffer& buffer, double rate) const;
  // The words the bar speaks (and the "and") compressed where they are too
  // long for their beat, through a cache of compressions by rate.
  void prepareCountInBuffers(const MetronomeConfigRecord& settings, double bpm);

 private:
  friend struct FeatureTestAccess;

  ModuleCore& core_;
  std::vector<std::string> voicePaths;
  std::vector<std::optional<Buffer>> voiceBuffers;
  std::vector<int64_t> voiceOnsets;
  std::string andPath;
  std::optional<Buffer> andBuffer;
  int64_t andOnset = 0;
  std::string stickPath;
  std::optional<Buffer> stickBuffer;
  int64_t stickOnset = 0;
  int64_t countInTicksRemaining = 0;
  int64_t countInTick = 0;
  std::vector<int64_t> countInWords;
  std::vector<std::optional<Buffer>> countInVoice;
  std::vector<int64_t> countInOnsets;
  std::optional<Buffer> countInAnd;
  int64_t countInAndOnset = 0;
  std::map<std::string, Buffer> countInCache;
};
