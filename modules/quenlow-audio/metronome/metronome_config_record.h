/*
 * Holds the arguments of "configure", with the defaults kept when a key is absent. The trait table
 * maps each key to its member. Metronome bounds the tempo, meter, subdivision, swing and trainer
 * values before keeping them. The trainer fields act only when trainerMode is "step" or "ramp",
 * and the count-in fields are passed on to the count-in.
 */
#pragma once
// The argument record of "configure": every key optional, each with its default.

#include <cstdint>
#include <string>
#include <vector>

#include "modules/framework/record_traits.h"

// A bar holds at most this many beats, so no more accents can ever sound:
// a longer list keeps its first ones, and the rest are never converted.
inline constexpr int64_t kMaxBeatsPerBar = 64;

struct MetronomeConfigRecord {
  double bpm = 120;
  double tempoPercent = 100;
  int64_t beatsPerBar = 4;
  int64_t denominator = 4;
  bool accentsEnabled = false;
  // These four accents apply only when accentsEnabled is set. Beats past the end of the list play
  // at level 1.
  std::vector<int64_t> accents = {3, 2, 2, 2};
  int64_t subdivision = 1;
  double subVolume = 0.5;
  double swing = 0;
  std::string soundPath;
  std::string accentSoundPath;
  // Metronome acts on "step" and "ramp". Any other value leaves the tempo as configured.
  std::string trainerMode = "off";
  double startBpm = 80;
  double stepBpm = 5;
  int64_t everyBars = 4;
  double rampTargetBpm = 160;
  double rampSeconds = 120;
  double maxBpm = 300;
  double minBpm = 30;
  bool loop = false;
  bool bell = false;
  bool countInEnabled = false;
  std::string countInMode = "voice";
  std::vector<std::string> countInVoicePaths;
  std::string countInAndPath;
  std::string countInStickPath;
};

template <>
struct nm::RecordTraits<MetronomeConfigRecord> {
  using R = MetronomeConfigRecord;
  static constexpr auto fields = std::make_tuple(
      nm::field("bpm", &R::bpm), nm::field("tempoPercent", &R::tempoPercent),
      nm::field("beatsPerBar", &R::beatsPerBar), nm::field("denominator", &R::denominator),
      nm::field("accentsEnabled", &R::accentsEnabled), nm::field("accents", &R::accents, kMaxBeatsPerBar),
      nm::field("subdivision", &R::subdivision), nm::field("subVolume", &R::subVolume),
      nm::field("swing", &R::swing), nm::field("soundPath", &R::soundPath),
      nm::field("accentSoundPath", &R::accentSoundPath), nm::field("trainerMode", &R::trainerMode),
      nm::field("startBpm", &R::startBpm), nm::field("stepBpm", &R::stepBpm),
      nm::field("everyBars", &R::everyBars), nm::field("rampTargetBpm", &R::rampTargetBpm),
      nm::field("rampSeconds", &R::rampSeconds), nm::field("maxBpm", &R::maxBpm),
      nm::field("minBpm", &R::minBpm), nm::field("loop", &R::loop), nm::field("bell", &R::bell),
      nm::field("countInEnabled", &R::countInEnabled), nm::field("countInMode", &R::countInMode),
      nm::field("countInVoicePaths", &R::countInVoicePaths), nm::field("countInAndPath", &R::countInAndPath),
      nm::field("countInStickPath", &R::countInStickPath));
};
