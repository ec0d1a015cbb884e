// The drum groove: a pattern of velocities played on the drum players, one
// metronome beat at a time. State queue only.

#include <algorithm>
#include <cmath>

#include "modules/quenlow-audio/quenlow_audio_module.h"
#include "modules/quenlow-audio/zv_numbers.h"
#include "platform/outside_json.h"

namespace {

// Steps per beat beyond this would stall the state queue for every beat.
constexpr int64_t kMaxStepsPerBeat = 64;
constexpr double kAudible = 0.001;

// Text that is not a JSON object whose every value is an array gives no pattern.
std::map<std::string, std::vector<double>> parsePattern(const std::string& text) {
  const auto json = platform::parseOutsideJson(text);
  if (json.is_discarded() || !json.is_object()) return {};
  std::map<std::string, std::vector<double>> pattern;
  for (const auto& [key, steps] : json.items()) {
    if (!steps.is_array()) return {};
    auto& velocities = pattern[key];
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

void QuenlowAudioModule::configureGrooveLocked(const GrooveConfigRecord& r) {
  drumsEnabled = r.enabled;
  grooveStepsPerBeat = zvClampInt(r.stepsPerBeat, 1, kMaxStepsPerBeat);
  grooveBars = std::max<int64_t>(r.bars, 1);
  grooveSwingEighth = r.swingEighth;
  grooveVolume = zvClamp(r.volume, 0, 1, 0.9);
  clickVolume = zvClamp(r.clickVolume, 0, 1, 0);
  for (const auto& p : {kickPlayer, snarePlayer, hatPlayer}) p->setVolume(static_cast<float>(grooveVolume));
  player->setVolume(drumsEnabled ? static_cast<float>(clickVolume) : 1.0f);
  groovePattern = parsePattern(r.patternJson);

  const std::pair<const char*, const std::string*> slots[] = {
      {"kickLoud", &r.kickLoudPath},     {"kickSoft", &r.kickSoftPath},     {"snare", &r.snarePath},
      {"hihatKick", &r.hihatKickPath},   {"hihatSnare", &r.hihatSnarePath}, {"hihatAlone", &r.hihatAlonePath},
      {"hihat16th", &r.hihat16thPath}};
  for (const auto& [slot, path] : slots) {
    if (const auto known = drumPaths.find(slot); known != drumPaths.end() && known->second == *path) continue;
    drumPaths[slot] = *path;
    const auto decoded = path->empty() ? std::nullopt : loadAndConvert(*path);
    if (decoded) {
      drumBuffers[slot] = *decoded;
      drumOnset[slot] = detectOnset(*decoded);
    } else {
      drumBuffers.erase(slot);
      drumOnset[slot] = 0;
    }
  }
}

void QuenlowAudioModule::scheduleGrooveBeat(int64_t barInPattern, int64_t beatInBar, int64_t beatStart,
                                            double beatSamples) {
  const int64_t steps = std::max<int64_t>(grooveStepsPerBeat, 1);
  const double w = beatSamples / static_cast<double>(steps);
  const double c = 0.5 + 0.25 * swing;
  const int64_t half = grooveStepsPerBeat > 1 ? steps / 2 : 1;
  const bool swung = swing > 0 && steps % 2 == 0;

  const auto velocity = [this](const char* key, int64_t index) {
    const auto it = groovePattern.find(key);
    if (it == groovePattern.end() || index < 0 || index >= static_cast<int64_t>(it->second.size())) return 0.0;
    return it->second[static_cast<size_t>(index)];
  };
  const auto play = [this](const std::string& slot, double level, audio::PlayerNode& on, int64_t at, bool scaled) {
    const auto sample = drumBuffers.find(slot);
    if (sample == drumBuffers.end()) return;
    const Buffer buffer = scaled && level < 0.98 ? scaledCopy(sample->second, static_cast<float>(level)) : sample->second;
    on.scheduleBuffer(buffer, hostTimeForSample(at, drumOnset[slot]));
  };

  for (int64_t i = 0; i < steps; ++i) {
    double offset = static_cast<double>(i) * w;
    if (swung && grooveSwingEighth) {
      const double o = static_cast<double>(i % half) / static_cast<double>(half);
      offset = i < half ? c * beatSamples * o : c * beatSamples + (1 - c) * beatSamples * o;
    } else if (swung) {
      offset = 2 * static_cast<double>(i / 2) * w + (i % 2 == 1 ? 2 * c * w : 0);
    }
    const int64_t at = beatStart + zvToInt64Saturating(std::round(offset));
    const int64_t k = (barInPattern * beatsPerBar + beatInBar) * steps + i;
    const double kick = velocity("kick", k), snare = velocity("snare", k), hat = velocity("hihat", k);
    if (kick > kAudible) play(kick >= 0.6 ? "kickLoud" : "kickSoft", kick, *kickPlayer, at, false);
    if (snare > kAudible) play("snare", snare, *snarePlayer, at, true);
    if (hat > kAudible) {
      const char* slot = kick > kAudible    ? "hihatKick"
                         : snare > kAudible ? "hihatSnare"
                         : (i % 2 == 1 && grooveStepsPerBeat == 4) ? "hihat16th"
                                                                   : "hihatAlone";
      play(slot, hat, *hatPlayer, at, true);
    }
  }
}
