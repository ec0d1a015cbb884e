// The drum groove: a pattern of velocities played on the drum players, one
// metronome beat at a time. State queue only.

#include <algorithm>
#include <cmath>

#include "modules/quenlow-audio/metronome/groove.h"

#include "audio/graph/player_node.h"
#include "modules/quenlow-audio/core/module_core.h"
#include "modules/quenlow-audio/core/sound_buffers.h"
#include "modules/quenlow-audio/metronome/metronome.h"
#include "modules/quenlow-audio/zv_numbers.h"
#include "platform/outside_json.h"

namespace {

// Steps per beat beyond this would stall the state queue for every beat.
constexpr int64_t kMaxStepsPerBeat = 64;
// A pattern velocity must be above this to sound. Smaller, zero or negative values are treated as
// silence for the drum, and also when choosing the hi-hat sample.
constexpr double kAudible = 0.001;

// Text that is not a JSON object whose every value is an array gives no pattern.
std::map<std::string, std::vector<double>> parsePattern(const std::string& text) {
  // A discarded parse or a result that is not an object yields an empty pattern, which makes every
  // drum silent.
  const auto json = platform::parseOutsideJson(text);
  if (json.is_discarded() || !json.is_object()) return {};
  std::map<std::string, std::vector<double>> pattern;
  for (const auto& [key, steps] : json.items()) {
    // A single non-array value drops the whole pattern, including keys already read.
    if (!steps.is_array()) return {};
    auto& velocities = pattern[key];
    // Booleans become 1 or 0 and numbers are kept as given. Any other value is skipped, which
    // shifts later steps down by one index: [true, "x", 0.5] gives {1, 0.5}.
    for (const auto& v : steps) {
      if (v.is_boolean()) {
        velocities.push_back(v.get<bool>() ? 1 : 0);
      } else if (v.is_number()) {
        velocities.push_back(v.get<double>());
      }
    }
  }
  return pattern;
}

}  // namespace

Groove::Groove(ModuleCore& core) : core_(core) {}

void Groove::defineFunctions(nm::ModuleDefinition& d) {
  // The record is applied on the state queue rather than on the caller's thread. The lambda owns a
  // moved copy, so it outlives the call.
  d.function("configureGroove", [this](GrooveConfigRecord r) {
    core_.post([this, r = std::move(r)] { configureGrooveLocked(r); });
  });
}

void Groove::configureGrooveLocked(const GrooveConfigRecord& r) {
  // The whole record is copied first, then the bounded fields are overwritten, so config never
  // holds an out-of-range count or volume.
  config = r;
  config.stepsPerBeat = zvClampInt(r.stepsPerBeat, 1, kMaxStepsPerBeat);
  config.bars = std::max<int64_t>(r.bars, 1);
  config.volume = zvClamp(r.volume, 0, 1, 0.9);
  config.clickVolume = zvClamp(r.clickVolume, 0, 1, 0);
  const EngineNodes& n = core_.nodes();
  // The three drum players share one volume.
  for (const auto& p : {n.kickPlayer, n.snarePlayer, n.hatPlayer}) p->setVolume(static_cast<float>(config.volume));
  // While the groove is enabled, the click player plays at clickVolume (0 by default). Disabling
  // it puts the click back at full level.
  n.player->setVolume(config.enabled ? static_cast<float>(config.clickVolume) : 1.0f);
  groovePattern = parsePattern(r.patternJson);

  // These slot names are the keys of drumPaths, drumBuffers and drumOnset. scheduleGrooveBeat
  // looks them up by exactly these strings.
  const std::pair<const char*, const std::string*> slots[] = {
      {"kickLoud", &r.kickLoudPath},     {"kickSoft", &r.kickSoftPath},     {"snare", &r.snarePath},
      {"hihatKick", &r.hihatKickPath},   {"hihatSnare", &r.hihatSnarePath}, {"hihatAlone", &r.hihatAlonePath},
      {"hihat16th", &r.hihat16thPath}};
  for (const auto& [slot, path] : slots) {
    // A slot whose path is unchanged keeps its decoded buffer, so a change of volume or pattern
    // reloads no file.
    if (const auto known = drumPaths.find(slot); known != drumPaths.end() && known->second == *path) continue;
    drumPaths[slot] = *path;
    // Both an empty path and a failed load remove the slot's buffer, and play() then skips that
    // slot.
    const auto decoded = path->empty() ? std::nullopt : loadAndConvert(*path, core_.engineRate());
    if (decoded) {
      drumBuffers[slot] = *decoded;
      // The onset is passed to hostTimeForSample, which starts the buffer that many frames early
      // so the hit lands on the step.
      drumOnset[slot] = detectOnset(*decoded);
    } else {
      drumBuffers.erase(slot);
      drumOnset[slot] = 0;
    }
  }
}

void Groove::scheduleGrooveBeat(int64_t bar, int64_t beatInBar, int64_t beatStart, double beatSamples,
                                const Metronome& metronome) {
  const EngineNodes& n = core_.nodes();
  const double swing = metronome.settings().swing;
  // The pattern repeats every config.bars bars: bar 5 with bars = 2 reads pattern bar 1.
  const int64_t barInPattern = bar % std::max<int64_t>(config.bars, 1);
  const int64_t steps = std::max<int64_t>(config.stepsPerBeat, 1);
  const double w = beatSamples / static_cast<double>(steps);
  // Swing moves the split point of each pair of steps from 0.5 up to 0.75 at full swing.
  const double c = 0.5 + 0.25 * swing;
  // This is the number of steps in the first part of an eighth-swung beat. With one step per beat
  // it stays 1, so the modulo below is safe.
  const int64_t half = config.stepsPerBeat > 1 ? steps / 2 : 1;
  // Swing applies only to an even step count. Odd counts play straight.
  const bool swung = swing > 0 && steps % 2 == 0;

  // A missing drum key or an index past the end of its list gives 0, so a short list is silent
  // after its end.
  const auto velocity = [this](const char* key, int64_t index) {
    const auto it = groovePattern.find(key);
    if (it == groovePattern.end() || index < 0 || index >= static_cast<int64_t>(it->second.size())) return 0.0;
    return it->second[static_cast<size_t>(index)];
  };
  const auto play = [&](const std::string& slot, double level, audio::PlayerNode& on, int64_t at, bool scaled) {
    const auto sample = drumBuffers.find(slot);
    if (sample == drumBuffers.end()) return;
    // Only a level below 0.98 makes a scaled copy. The kick passes scaled = false and shows its
    // level by choosing between the loud and soft samples instead.
    const audio::BufferRef buffer = scaled && level < 0.98 ? scaledCopy(sample->second, static_cast<float>(level)) : sample->second;
    on.scheduleBuffer(buffer, metronome.hostTimeForSample(at, drumOnset[slot]));
  };

  for (int64_t i = 0; i < steps; ++i) {
    double offset = static_cast<double>(i) * w;
    // Example with 4 steps (half = 2) and c = 0.75: the steps fall at 0, 0.375, 0.75 and 0.875 of
    // the beat.
    if (swung && config.swingEighth) {
      const double o = static_cast<double>(i % half) / static_cast<double>(half);
      offset = i < half ? c * beatSamples * o : c * beatSamples + (1 - c) * beatSamples * o;
    } else if (swung) {
      // Each pair of steps keeps its first step and delays the second. With c = 0.75, steps 0 to 3
      // land at 0, 1.5w, 2w and 3.5w.
      offset = 2 * static_cast<double>(i / 2) * w + (i % 2 == 1 ? 2 * c * w : 0);
    }
    const int64_t at = beatStart + zvToInt64Saturating(std::round(offset));
    // Each drum's list runs through every step of every pattern bar. With 4 beats per bar and 4
    // steps per beat, bar 1, beat 2, step 3 reads index (1*4+2)*4+3 = 27.
    const int64_t k = (barInPattern * metronome.settings().beatsPerBar + beatInBar) * steps + i;
    const double kick = velocity("kick", k), snare = velocity("snare", k), hat = velocity("hihat", k);
    if (kick > kAudible) play(kick >= 0.6 ? "kickLoud" : "kickSoft", kick, *n.kickPlayer, at, false);
    if (snare > kAudible) play("snare", snare, *n.snarePlayer, at, true);
    if (hat > kAudible) {
      // The hi-hat sample depends on what sounds with it: the kick first, then the snare. The
      // sixteenth sample is used only on odd steps when there are exactly 4 steps per beat.
      const char* slot = kick > kAudible    ? "hihatKick"
                         : snare > kAudible ? "hihatSnare"
                         : (i % 2 == 1 && config.stepsPerBeat == 4) ? "hihat16th"
                                                                   : "hihatAlone";
      play(slot, hat, *n.hatPlayer, at, true);
    }
  }
}
