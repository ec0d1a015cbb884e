/*
 * Holds the arguments of "configureGroove", with the defaults kept when a key is absent. Groove
 * bounds stepsPerBeat, bars and both volumes when it applies the record. patternJson holds a
 * velocity list for each drum, and the seven paths name the drum samples.
 */
#pragma once
// The argument record of "configureGroove": every key optional, each with its default.

#include <cstdint>
#include <string>

#include "modules/framework/record_traits.h"

struct GrooveConfigRecord {
  bool enabled = false;
  int64_t stepsPerBeat = 4;
  int64_t bars = 1;
  bool swingEighth = false;
  std::string patternJson;
  double volume = 0.9;
  double clickVolume = 0;
  std::string kickLoudPath;
  std::string kickSoftPath;
  std::string snarePath;
  std::string hihatKickPath;
  std::string hihatSnarePath;
  std::string hihatAlonePath;
  std::string hihat16thPath;
};

template <>
struct nm::RecordTraits<GrooveConfigRecord> {
  using R = GrooveConfigRecord;
  // A member is read from its key only if it is listed here.
  static constexpr auto fields = std::make_tuple(
      nm::field("enabled", &R::enabled), nm::field("stepsPerBeat", &R::stepsPerBeat), nm::field("bars", &R::bars),
      nm::field("swingEighth", &R::swingEighth), nm::field("patternJson", &R::patternJson),
      nm::field("volume", &R::volume), nm::field("clickVolume", &R::clickVolume),
      nm::field("kickLoudPath", &R::kickLoudPath), nm::field("kickSoftPath", &R::kickSoftPath),
      nm::field("snarePath", &R::snarePath), nm::field("hihatKickPath", &R::hihatKickPath),
      nm::field("hihatSnarePath", &R::hihatSnarePath), nm::field("hihatAlonePath", &R::hihatAlonePath),
      nm::field("hihat16thPath", &R::hihat16thPath));
};
