#pragma once
// The drum groove: a pattern of velocities played on the drum players, one
// metronome beat at a time. State queue only.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "audio/pcm_buffer.h"
#include "modules/framework/nm.h"
#include "modules/quenlow-audio/core/feature_test_access.h"
#include "modules/quenlow-audio/metronome/groove_config_record.h"

class ModuleCore;
class Metronome;

class Groove {
 public:
  explicit Groove(ModuleCore& core);

  // "configureGroove".
  void defineFunctions(nm::ModuleDefinition& d);

  void configureGrooveLocked(const GrooveConfigRecord& r);
  // Enabled, with samples to play.
  bool isPlaying() const { return config.enabled && !drumBuffers.empty(); }
  // The drum steps of beat `beatInBar` of the metronome's bar `bar` (counted
  // from its start), the beat starting at sample time beatStart.
  void scheduleGrooveBeat(int64_t bar, int64_t beatInBar, int64_t beatStart, double beatSamples,
                          const Metronome& metronome);

 private:
  friend struct FeatureTestAccess;

  ModuleCore& core_;
  GrooveConfigRecord config;  // as applied: bounded
  std::map<std::string, std::vector<double>> groovePattern;
  std::map<std::string, std::string> drumPaths;
  std::map<std::string, audio::BufferRef> drumBuffers;
  std::map<std::string, int64_t> drumOnset;
};
