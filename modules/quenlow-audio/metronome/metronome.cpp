// The metronome clock: configure, start, stop, the 20 ms look-ahead tick and
// the bar-end tempo trainer. Everything here runs on the state queue.

#include "modules/quenlow-audio/metronome/metronome.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>

#include "audio/graph/player_node.h"
#include "modules/quenlow-audio/core/module_core.h"
#include "modules/quenlow-audio/metronome/count_in.h"
#include "modules/quenlow-audio/metronome/groove.h"
#include "modules/quenlow-audio/piano/piano.h"
#include "modules/quenlow-audio/zv_numbers.h"

namespace {

// A beat lasts 4/denominator quarter notes, so the bound of 64 makes the shortest beat a sixteenth
// of a quarter.
constexpr int64_t kMaxDenominator = 64;
constexpr double kMinTrainedBpm = 1;
constexpr double kMaxTrainedBpm = 400;
// Each tick schedules every click due within 0.2 s of the player's current sample. Ticks come
// every 20 ms, so each click is queued several ticks before it sounds.
constexpr double kLookAheadSec = 0.2;
// "onBeat" is posted 20 ms ahead of its click's sample time.
constexpr double kBeatEventLeadSec = 0.02;
constexpr double kPlainLeadSec = 0.12;
// An aligned start gets at least this lead, so its first tick can still be scheduled before it is
// due.
constexpr double kMinAlignedLeadSec = 0.06;
constexpr double kMaxAlignDelaySec = 3600;  // a bound JavaScript's delay has nowhere else
constexpr auto kTickInterval = std::chrono::milliseconds(20);

// positiveModulo(-1, 4) = 3, so a negative start beat still names a beat inside the bar.
int64_t positiveModulo(int64_t k, int64_t n) { return ((k % n) + n) % n; }

// The record as the metronome keeps it: each value within its bounds.
MetronomeConfigRecord bounded(MetronomeConfigRecord r) {
  r.bpm = zvClamp(r.bpm, 1, 400, 120);
  r.tempoPercent = zvClamp(r.tempoPercent, 1, 200, 100);
  r.beatsPerBar = zvClampInt(r.beatsPerBar, 1, kMaxBeatsPerBar);
  r.denominator = zvClampInt(r.denominator, 1, kMaxDenominator);
  // An empty accent list becomes {1}. Beats past the end of the list play at level 1 in
  // playTickAt.
  if (r.accents.empty()) r.accents = {1};
  r.subdivision = zvClampInt(r.subdivision, 1, 6);
  r.subVolume = zvClamp(r.subVolume, 0, 1, 0.5);
  r.swing = zvClamp(r.swing, 0, 1, 0);
  r.everyBars = std::max<int64_t>(r.everyBars, 1);
  r.rampSeconds = std::max(r.rampSeconds, 1.0);
  return r;
}

}  // namespace

Metronome::Metronome(ModuleCore& core, CountIn& countIn, Groove& groove, Piano& piano, uint32_t noiseSeed)
    : core_(core), countIn_(countIn), groove_(groove), piano_(piano), sounds_(core, noiseSeed) {}

Metronome::~Metronome() {
  if (timer) timer->cancel();
}

void Metronome::defineFunctions(nm::ModuleDefinition& d) {
  d.function("configure", [this](MetronomeConfigRecord r) {
    core_.post([this, r = std::move(r)] { configureLocked(r); });
  });
  d.function("isRunning", [this]() -> bool { return metronomeRunning.load(); });
  d.function("start", [this] { startMetronomeInternal(); });
  d.function("startAligned", [this](double delaySec, int64_t startBeatInBar) {
    startMetronomeAlignedInternal(delaySec, startBeatInBar);
  });
  d.function("stop", [this] { stopMetronomeInternal(); });
}

void Metronome::makeSounds() { sounds_.synthesize(config.subVolume); }

void Metronome::configureLocked(const MetronomeConfigRecord& r) {
  MetronomeConfigRecord next = bounded(r);
  // While the metronome is running, bpm is taken from the record only when the trainer is off both
  // before and after. A running trainer keeps control of the tempo, so a reconfigure does not undo
  // its progress.
  const bool tempoApplied = !metronomeRunning || (config.trainerMode == "off" && r.trainerMode == "off");
  if (tempoApplied) bpm = next.bpm;

  // The subdivision click is rebuilt for a real change of its volume only.
  if (std::abs(r.subVolume - config.subVolume) > 0.001) {
    sounds_.rebuildSub(next.subVolume);
  } else {
    // Keeping the old value when it barely changed keeps config equal to the sub click that was
    // actually built.
    next.subVolume = config.subVolume;
  }

  // A running trainer restarts from a new start tempo.
  if (!tempoApplied && std::abs(r.startBpm - config.startBpm) > 0.01) {
    const double v = zvClamp(r.startBpm, 1, 400, 80);
    bpm = v;
    bpmAtStart = v;
    barsElapsed = 0;
    // The direction points toward rampTargetBpm.
    trainerDir = v <= config.rampTargetBpm ? 1 : -1;
    // The ramp then measures its time from the next tick, at the new start tempo.
    startTickSample = nextTickSample;
  }

  // This is compared before config is replaced, since afterwards the old paths are gone.
  const bool soundChanged = r.soundPath != config.soundPath || r.accentSoundPath != config.accentSoundPath;
  config = std::move(next);
  if (soundChanged) sounds_.loadSound(config.soundPath, config.accentSoundPath, config.subVolume);
  // The count-in receives the bounded record on every configure.
  countIn_.configureSamples(config);
}

void Metronome::startMetronomeInternal() {
  core_.post([this] { startMetronomeLocked(std::nullopt, 0); });
}

void Metronome::startMetronomeAlignedInternal(double delaySec, int64_t startBeatInBar) {
  // A delay that is not a finite number gets the shortest lead.
  const double delay = std::isfinite(delaySec) ? zvClamp(delaySec, 0, kMaxAlignDelaySec, 0) : 0;
  core_.post([this, delay, startBeatInBar] { startMetronomeLocked(delay, startBeatInBar); });
}

void Metronome::stopMetronomeInternal() {
  core_.post([this] { stopMetronomeLocked(); });
}

std::array<audio::PlayerNode*, 7> Metronome::players() const {
  const EngineNodes& n = core_.nodes();
  return {n.player.get(),    n.bellPlayer.get(), n.voicePlayer.get(), n.kickPlayer.get(),
          n.snarePlayer.get(), n.hatPlayer.get(),  n.cymbalPlayer.get()};
}

void Metronome::playPlayers(bool withVoice) const {
  const audio::PlayerNode* voice = core_.nodes().voicePlayer.get();
  for (audio::PlayerNode* p : players()) {
    if (withVoice || p != voice) p->play();
  }
}

void Metronome::startMetronomeLocked(std::optional<double> alignDelaySec, int64_t startBeatInBar) {
  // A second start while running is ignored. If the engine fails to start, nothing is marked
  // running and no timer starts.
  if (metronomeRunning) return;
  core_.reconfigureSessionForOutput();
  if (!core_.ensureEngineStarted()) return;

  playPlayers(true);
  core_.playKeepAlive();
  metronomeRunning = true;
  // Bumping the generation makes pending "onBeat" events of an earlier run drop themselves.
  metronomeGen += 1;

  const bool aligned = alignDelaySec.has_value();
  tickIndex = 0;
  // An aligned start begins on the given beat of the bar, while a plain start begins on beat 0.
  beatIndex = aligned ? positiveModulo(startBeatInBar, std::max<int64_t>(config.beatsPerBar, 1)) : 0;
  barsElapsed = 0;
  bellPending = false;
  countIn_.startLocked(config, bpm, aligned);

  bpmAtStart = bpm;
  trainerDir = bpm <= config.rampTargetBpm ? 1 : -1;

  const double sampleRate = core_.engineRate();
  // At 48 kHz, an aligned delay of 0.01 s becomes 0.06 s (2880 frames), and a plain start waits
  // 0.12 s (5760 frames).
  const double lead = aligned ? std::max(*alignDelaySec, kMinAlignedLeadSec) : kPlainLeadSec;
  const auto leadFrames = static_cast<int64_t>(std::trunc(lead * sampleRate));
  int64_t first = leadFrames;
  const audio::PlayerNode& player = *core_.nodes().player;
  // The first tick is placed lead frames after the player's current sample. With no render time
  // yet, it counts from sample 0.
  if (const auto render = player.lastRenderTime()) {
    if (const auto playerTime = player.playerTimeForNodeTime(*render)) first = playerTime->sampleTime + leadFrames;
  }
  nextTickSample = first;
  nextTickExact = static_cast<double>(first);
  startTickSample = first;

  timer = core_.startTicking(kTickInterval, [this] { tick(); });
}

void Metronome::tick() {
  if (!metronomeRunning) return;
  const audio::PlayerNode& player = *core_.nodes().player;
  const auto render = player.lastRenderTime();
  if (!render) return;
  const auto playerTime = player.playerTimeForNodeTime(*render);
  if (!playerTime) return;
  // Each tick sets a fresh anchor, and hostTimeForSample and beatEventDelay measure from this
  // anchor.
  const int64_t a = playerTime->sampleTime;
  tickAnchorSample = a;
  tickAnchorHost = render->hostTime;

  // At 48 kHz the horizon is a + 9600 frames.
  const double horizon = static_cast<double>(a + static_cast<int64_t>(std::trunc(kLookAheadSec * core_.engineRate())));
  const bool grooveOn = groove_.isPlaying();
  // nextTickExact keeps the fractional interval, so rounding each click to a sample never
  // accumulates drift.
  while (nextTickExact < horizon) {
    const int64_t p = std::llround(nextTickExact);
    nextTickSample = p;
    if (countIn_.isCounting()) {
      // During the count-in, the count-in plays the tick. Its returned tick number chooses the
      // interval, including its swing parity.
      const int64_t c = countIn_.tickLocked(p, *this);
      // The floor of one sample guarantees that the loop advances even for a tiny interval.
      nextTickExact += std::max(tickIntervalSamples(c), 1.0);
      continue;
    }
    playTickAt(p, a, grooveOn);
  }
}

// The click (or bell) of the tick at sample time p, the groove's and the
// comping's part of it, its "onBeat", and the clock on to the next tick.
void Metronome::playTickAt(int64_t p, int64_t a, bool grooveOn) {
  const EngineNodes& n = core_.nodes();
  const auto at = hostTimeForSample(p);
  const int64_t s = std::max<int64_t>(config.subdivision, 1);
  // tickIndex counts every tick. With subdivision 3, ticks 0, 3 and 6 are beats and the others are
  // subdivisions.
  const int64_t step = tickIndex % s;
  const bool beatTick = step == 0;
  const int64_t b = beatIndex % config.beatsPerBar;
  int64_t level = 1;
  // Accents apply only when enabled. A beat past the end of the list, or any subdivision, plays at
  // level 1.
  if (beatTick && config.accentsEnabled && b < static_cast<int64_t>(config.accents.size())) {
    level = config.accents[static_cast<size_t>(b)];
  }
  const bool downbeat = beatTick && b == 0;

  // A beat accented 0 is silent, but it still drives the groove, the comping and its "onBeat".
  if (!(beatTick && level == 0)) {
    // After a trainer tempo change, the bell replaces one downbeat click, and only if a bell sound
    // exists.
    if (downbeat && bellPending && sounds_.bell()) {
      n.bellPlayer->scheduleBuffer(*sounds_.bell(), at);
      bellPending = false;
    } else if (const auto click = sounds_.clickBuffer(beatTick ? level : 1, !beatTick)) {
      n.player->scheduleBuffer(*click, at);
    }
  }

  const double denominator = static_cast<double>(std::max<int64_t>(config.denominator, 1));
  if (beatTick && grooveOn) {
    // At 120 bpm, 100 %, denominator 4 and 48 kHz this is 48000*60/120*4/4 = 24000 samples per
    // beat, unswung.
    const double beatSamples = core_.engineRate() * 60 / (bpm * config.tempoPercent / 100) * 4 / denominator;
    groove_.scheduleGrooveBeat(barsElapsed, b, p, beatSamples, *this);
  }

  bool compingAnchor = false;
  if (piano_.isComping()) {
    // The beat this tick belongs to: on a subdivision tick beatIndex already names the next one.
    const int64_t beat = beatTick ? beatIndex : beatIndex - 1;
    // q is the position in quarter notes. On the second tick of beat 2 with s = 2 and denominator
    // 8, q = (0.5 + 2) * 4 / 8 = 1.25.
    const double q = (static_cast<double>(step) / static_cast<double>(s) + static_cast<double>(beat)) * 4 / denominator;
    compingAnchor = piano_.compingStep(p, a, q, downbeat, *this);
  }

  emitBeatOnMain(nm::Object{{"beatIndex", beatIndex},
                            {"beatInBar", b},
                            {"isDownbeat", downbeat},
                            {"isSubdivision", !beatTick},
                            {"bpm", bpm.load()},
                            {"compingAnchor", compingAnchor}},
                 beatEventDelay(p));

  // The interval is taken from tickIndex before it is incremented, so swing makes even ticks long
  // and odd ticks short.
  nextTickExact += std::max(tickIntervalSamples(tickIndex), 1.0);
  tickIndex += 1;
  if (beatTick) {
    beatIndex += 1;
    // A bar ends after its last beat tick. The trainer then sets the tempo for the ticks not yet
    // scheduled.
    if (beatIndex % config.beatsPerBar == 0) {
      barsElapsed += 1;
      applyTrainer();
    }
  }
}

// At 120 bpm, denominator 4, subdivision 2 and 48 kHz, the interval is 12000. With swing 1, r =
// 0.75 gives even ticks 18000 and odd ticks 6000, so each pair still spans 24000.
double Metronome::tickIntervalSamples(int64_t n) const {
  const double tempo = bpm * config.tempoPercent / 100;
  const double interval = core_.engineRate() * 60 / tempo * 4 /
                          static_cast<double>(std::max<int64_t>(config.denominator, 1)) /
                          static_cast<double>(std::max<int64_t>(config.subdivision, 1));
  if (config.swing > 0 && config.subdivision >= 2) {
    const double r = 0.5 + 0.25 * config.swing;
    return n % 2 == 0 ? 2 * interval * r : 2 * interval * (1 - r);
  }
  return interval;
}

void Metronome::applyTrainer() {
  // The step mode stops or turns at these bounds, whichever of the start and target tempos is
  // higher.
  const double hi = std::max(bpmAtStart, config.rampTargetBpm);
  const double lo = std::min(config.rampTargetBpm, bpmAtStart);
  const auto bounded = [this](double g) {
    // maxBpm wins when the bounds cross; the result stays a playable tempo.
    return zvClamp(std::min(std::max(g, config.minBpm), config.maxBpm), kMinTrainedBpm, kMaxTrainedBpm, bpm.load());
  };
  if (config.trainerMode == "step") {
    // The tempo steps only on every everyBars-th bar end, never before one bar has passed.
    if (barsElapsed < 1 || barsElapsed % std::max<int64_t>(config.everyBars, 1) != 0) return;
    // Taking the absolute step lets trainerDir alone set the direction.
    double g = bpm + trainerDir * std::abs(config.stepBpm);
    if (g >= hi) {
      g = hi;
      // With loop on, the direction turns at the bound. Without it, the tempo stays at the bound.
      if (config.loop) trainerDir = -1;
    } else if (g <= lo) {
      g = lo;
      if (config.loop) trainerDir = 1;
    }
    const double next = bounded(g);
    // The bell is flagged only when the tempo really changes.
    if (config.bell && next != bpm) bellPending = true;
    bpm = next;
  } else if (config.trainerMode == "ramp") {
    // f is the elapsed time at the next tick, as a fraction of the ramp length.
    const double f = static_cast<double>(nextTickSample - startTickSample) / core_.engineRate() /
                     std::max(config.rampSeconds, 0.1);
    double fraction;
    if (config.loop) {
      // Looping folds f into a triangle: f = 1.5 gives 0.5, and f = 2.3 gives 0.3, so the tempo
      // goes to the target and back again.
      const double m = f - 2 * std::trunc(f / 2);
      fraction = m <= 1 ? m : 2 - m;
    } else {
      fraction = std::clamp(f, 0.0, 1.0);
    }
    bpm = bounded(bpmAtStart + (config.rampTargetBpm - bpmAtStart) * fraction);
  }
}

void Metronome::stopMetronomeLocked() {
  metronomeRunning = false;
  // The bump makes every "onBeat" still posted from this run drop itself.
  metronomeGen += 1;
  piano_.stopCompingWithMetronome();
  if (timer) {
    timer->cancel();
    timer.reset();
  }
  countIn_.cancel();
  // Every player stops, the count-in's voice player included.
  for (audio::PlayerNode* p : players()) p->stop();
  core_.nodes().keepAlivePlayer->stop();
  core_.stopEngineIfIdle();
}

void Metronome::resumeAfterRecovery(bool engineRestarted) {
  if (!metronomeRunning) return;
  const audio::PlayerNode& player = *core_.nodes().player;
  const bool clickWasPlaying = player.isPlaying();
  // Not the count-in's voice player: the next start plays it again.
  playPlayers(false);
  core_.playKeepAlive();
  // Re-anchored only where the old ticks are gone: on a player that kept
  // playing, the next 200 ms of clicks are already queued, and a new anchor
  // would play them twice. A restarted player counts from 0, and has no
  // render time yet: its first tick goes where a start would put it.
  if (!engineRestarted && clickWasPlaying) return;
  const auto lead = static_cast<int64_t>(std::trunc(core_.engineRate() * kPlainLeadSec));
  std::optional<int64_t> next;
  if (const auto render = player.lastRenderTime()) {
    if (const auto playerTime = player.playerTimeForNodeTime(*render)) next = playerTime->sampleTime + lead;
  }
  // A restarted engine with no render time yet counts from sample 0, as a start would.
  if (!next && engineRestarted) next = lead;
  if (!next) return;
  // The tempo ramp counts from its start tick: it moves along.
  startTickSample += *next - nextTickSample;
  nextTickSample = *next;
  nextTickExact = static_cast<double>(*next);
}

audio::AudioTime Metronome::hostTimeForSample(int64_t p, int64_t onset) const {
  const double sampleRate = core_.engineRate();
  double seconds = static_cast<double>(p - tickAnchorSample) / sampleRate;
  // Onsets below one frame are ignored. The result is only as good as the anchor of the latest
  // tick.
  if (onset >= 1) seconds -= static_cast<double>(onset) / sampleRate;
  return audio::AudioTime::fromHost(platform::HostClock::offset(tickAnchorHost, seconds));
}

double Metronome::beatEventDelay(int64_t p) const {
  // This is never negative: a tick less than 20 ms ahead posts its event at once.
  return std::max(static_cast<double>(p - tickAnchorSample) / core_.engineRate() - kBeatEventLeadSec, 0.0);
}

void Metronome::emitBeatOnMain(nm::Object body, double delaySeconds) {
  const int64_t generation = metronomeGen.load();
  const auto delay = std::chrono::nanoseconds(platform::HostClock::ticksForSeconds(delaySeconds));
  // The weak hold lets a delayed event do nothing once the module is gone.
  core_.mainQueue().postAfter(delay, [this, weak = core_.weakHold(), body = std::move(body), generation] {
    const auto alive = weak.lock();
    // An event from before a start or stop carries an old generation and is dropped.
    if (alive && metronomeGen.load() == generation) core_.sendEvent("onBeat", body);
  });
}
