// Comping: a chord chart played on the piano in time with the metronome's
// ticks, anchored at the next downbeat. Everything runs on the state queue.

#include <algorithm>
#include <chrono>
#include <cmath>

#include "audio/graph/sampler_node.h"
#include "modules/quenlow-audio/core/module_core.h"
#include "modules/quenlow-audio/metronome/metronome.h"
#include "modules/quenlow-audio/piano/piano.h"
#include "modules/quenlow-audio/zv_numbers.h"
#include "platform/outside_json.h"

namespace {

// The first note of each chord starts at the louder velocity, every other note at the softer one.
constexpr uint8_t kFirstNoteVelocity = 84;
constexpr uint8_t kOtherNoteVelocity = 66;

// Text that is not a JSON array of objects gives an empty chart.
std::vector<CompingEvent> parseChart(const std::string& text) {
  const auto json = platform::parseOutsideJson(text);
  if (json.is_discarded() || !json.is_array()) return {};
  std::vector<CompingEvent> events;
  for (const auto& item : json) {
    // A non-object item empties the whole chart, whereas an object with an unusable "at" or no
    // usable notes is only skipped.
    if (!item.is_object()) return {};
    const auto at = item.find("at");
    // A missing or non-numeric "at" becomes -1 so the check below drops the event.
    const double position = at != item.end() && at->is_number() ? at->get<double>() : -1;
    std::vector<int64_t> notes;
    if (const auto n = item.find("notes"); n != item.end() && n->is_array()) {
      for (const auto& v : *n) {
        // Booleans count as notes 1 or 0, numbers saturate into int64, and any other value is
        // skipped.
        if (v.is_boolean()) {
          notes.push_back(v.get<bool>() ? 1 : 0);
        } else if (v.is_number()) {
          notes.push_back(zvToInt64Saturating(v.get<double>()));
        }
      }
    }
    if (position >= 0 && !notes.empty()) events.push_back({position, std::move(notes)});
  }
  // Events are sorted by "at", keeping chart order among equal positions, because compingStep
  // walks them in order and stops at the first one beyond its window.
  std::stable_sort(events.begin(), events.end(), [](const auto& a, const auto& b) { return a.at < b.at; });
  return events;
}

}  // namespace

void Piano::compingStartInternal(const std::string& chartJson, double fromBeat, double totalBeats) {
  compingEvents = parseChart(chartJson);
  compingFromBeat = std::isfinite(fromBeat) && fromBeat >= 0 ? fromBeat : 0;
  compingTotalBeats = totalBeats;
  compingIdx = -1;
  // compingIdx ends at the last event at or before the start beat, the chord already due there;
  // for example events at 0, 2 and 4 with fromBeat 3 give 1, and a start before the first event
  // leaves -1 so nothing plays at the anchor.
  for (size_t i = 0; i < compingEvents.size() && compingEvents[i].at <= compingFromBeat; ++i) {
    compingIdx = static_cast<int64_t>(i);
  }
  compingActive = true;
  // While waiting, compingStep ignores ticks until a downbeat anchors the timeline.
  compingWaiting = true;
  activateLocked();
}

void Piano::compingStopLocked() {
  compingActive = false;
  compingReleaseNotes();
  // Comped notes are always released, but the piano and engine stop only when no played key is
  // down.
  if (pianoHeld.empty()) {
    pianoActive = false;
    core_.stopEngineIfIdle();
  }
}

std::vector<int64_t> Piano::compingDetachLocked() {
  compingActive = false;
  // The notes are handed over without being stopped, and clearing compingActive makes chords still
  // scheduled do nothing.
  std::vector<int64_t> held(compingHeld.begin(), compingHeld.end());
  compingHeld.clear();
  return held;
}

void Piano::compingReleaseNotes() {
  for (const uint8_t n : compingHeld) core_.nodes().piano->stopNote(n);
  compingHeld.clear();
}

void Piano::stopCompingWithMetronome() {
  if (compingActive) {
    compingActive = false;  // the chord keeps sounding
    compingWaiting = false;
  } else if (!compingHeld.empty()) {
    compingReleaseNotes();
  }
}

bool Piano::compingStep(int64_t p, int64_t anchor, double q, bool downbeat, const Metronome& metronome) {
  const auto count = static_cast<int64_t>(compingEvents.size());
  if (compingWaiting) {
    if (!downbeat) return false;
    compingWaiting = false;
    // The anchor maps bar position to chart position: pos = compingFromBeat + (q -
    // compingAnchorQ).
    compingAnchorQ = q;
    if (compingIdx >= 0 && compingIdx < count) {
      scheduleCompingChord(compingEvents[static_cast<size_t>(compingIdx)].notes, p, anchor, metronome);
    }
    return true;
  }
  // For example fromBeat 8 anchored at q 0 and now at q 1.5 gives pos 9.5.
  const double pos = compingFromBeat + (q - compingAnchorQ);
  // Reaching totalBeats ends comping without releasing the chord that is sounding.
  if (pos >= compingTotalBeats) {
    compingActive = false;
    return false;
  }
  const MetronomeConfigRecord& settings = metronome.settings();
  const double ticksPerQuarter =
      static_cast<double>(std::max<int64_t>(settings.subdivision, 1) * std::max<int64_t>(settings.denominator, 1));
  // The window spans 4 / (subdivision × denominator) quarter notes, each factor at least 1;
  // denominator 4 with subdivision 2 gives half a quarter.
  const double end = pos + 4 / ticksPerQuarter;
  // Samples per quarter note at the effective tempo; 120 bpm at 100 percent and 48000 Hz give
  // 24000.
  const double quarter = 60 / (metronome.currentBpm() * settings.tempoPercent / 100) * core_.engineRate();
  for (int64_t i = compingIdx + 1; i < count; ++i) {
    const CompingEvent& event = compingEvents[static_cast<size_t>(i)];
    if (event.at >= end) break;
    // compingIdx advances before the totalBeats check, so an event at or past the end is consumed
    // without playing.
    compingIdx = i;
    if (event.at >= compingTotalBeats) break;
    // An event already behind pos plays at p; one 0.25 quarters ahead at 24000 samples per quarter
    // plays at p + 6000.
    const int64_t chordSample = p + static_cast<int64_t>(std::trunc(quarter * std::max(event.at - pos, 0.0)));
    scheduleCompingChord(event.notes, chordSample, anchor, metronome);
  }
  return false;
}

// The chord is dropped when the metronome started or stopped in between, or
// comping stopped.
void Piano::scheduleCompingChord(std::vector<int64_t> notes, int64_t target, int64_t current,
                                 const Metronome& metronome) {
  // A target in the past gives zero delay; 6000 samples ahead at 48000 Hz wait 0.125 s.
  const double delay = std::max(static_cast<double>(target - current) / core_.engineRate(), 0.0);
  const auto wait = std::chrono::nanoseconds(platform::HostClock::ticksForSeconds(delay));
  core_.postAfterIfAlive(wait, [this, &metronome, generation = metronome.generation(), notes = std::move(notes)] {
    if (metronome.generation() != generation || !compingActive) return;
    // Each chord releases the previous comped chord before starting its own notes.
    compingReleaseNotes();
    audio::SamplerNode& piano = *core_.nodes().piano;
    for (size_t i = 0; i < notes.size(); ++i) {
      const auto n = static_cast<uint8_t>(zvClampInt(notes[i], 0, 127));
      piano.startNote(n, i == 0 ? kFirstNoteVelocity : kOtherNoteVelocity);
      compingHeld.push_back(n);
    }
  });
}
