// The metronome clock: configure, start, stop, the 20 ms look-ahead tick and
// the bar-end tempo trainer. Everything here runs on the state queue.

#include <algorithm>
#include <chrono>
#include <cmath>

#include "modules/quenlow-audio/quenlow_audio_module.h"
#include "modules/quenlow-audio/zv_numbers.h"

namespace {

constexpr int64_t kMaxDenominator = 64;
constexpr double kMinTrainedBpm = 1;
constexpr double kMaxTrainedBpm = 400;
constexpr double kLookAheadSec = 0.2;
constexpr double kBeatEventLeadSec = 0.02;
constexpr double kPlainLeadSec = 0.12;
constexpr double kMinAlignedLeadSec = 0.06;
constexpr auto kTickInterval = std::chrono::milliseconds(20);

int64_t positiveModulo(int64_t k, int64_t n) { return ((k % n) + n) % n; }

}  // namespace

void QuenlowAudioModule::configureLocked(const MetronomeConfigRecord& r) {
  const bool tempoApplied = !metronomeRunning || (trainerMode == "off" && r.trainerMode == "off");
  if (tempoApplied) bpm = zvClamp(r.bpm, 1, 400, 120);

  tempoPercent = zvClamp(r.tempoPercent, 1, 200, 100);
  beatsPerBar = zvClampInt(r.beatsPerBar, 1, kMaxBeatsPerBar);
  denominator = zvClampInt(r.denominator, 1, kMaxDenominator);
  accentsEnabled = r.accentsEnabled;
  accents = r.accents.empty() ? std::vector<int64_t>{1} : r.accents;
  subdivision = zvClampInt(r.subdivision, 1, 6);

  if (std::abs(r.subVolume - subVolume) > 0.001) {
    subVolume = zvClamp(r.subVolume, 0, 1, 0.5);
    rebuildSub();
  }
  swing = zvClamp(r.swing, 0, 1, 0);

  // A running trainer restarts from a new start tempo.
  if (!tempoApplied && std::abs(r.startBpm - startBpm) > 0.01) {
    const double v = zvClamp(r.startBpm, 1, 400, 80);
    bpm = v;
    bpmAtStart = v;
    barsElapsed = 0;
    trainerDir = v <= rampTargetBpm ? 1 : -1;
    startTickSample = nextTickSample;
  }

  trainerMode = r.trainerMode;
  startBpm = r.startBpm;
  stepBpm = r.stepBpm;
  everyBars = std::max<int64_t>(r.everyBars, 1);
  rampTargetBpm = r.rampTargetBpm;
  rampSeconds = std::max(r.rampSeconds, 1.0);
  maxBpm = r.maxBpm;
  minBpm = r.minBpm;
  loopTrainer = r.loop;
  bellOnStep = r.bell;

  if (r.soundPath != currentSoundPath || r.accentSoundPath != currentAccentPath) {
    currentSoundPath = r.soundPath;
    currentAccentPath = r.accentSoundPath;
    loadSound(currentSoundPath, currentAccentPath);
  }

  countInEnabled = r.countInEnabled;
  countInMode = r.countInMode;
  configureCountInSamples(r);
}

void QuenlowAudioModule::startMetronomeLocked(std::optional<double> alignDelaySec, int64_t startBeatInBar) {
  if (metronomeRunning) return;
  if (!tunerRunning && !recording && !calibrating) sessionConfigured = false;
  configureSession(false);
  if (!ensureEngineStarted()) return;

  for (const auto& p : {player, bellPlayer, voicePlayer, kickPlayer, snarePlayer, hatPlayer, cymbalPlayer}) p->play();
  if (engine->isRunning() && silentBuffer) {
    keepAlivePlayer->stop();
    keepAlivePlayer->scheduleBuffer(*silentBuffer, std::nullopt, true);
    keepAlivePlayer->play();
  }
  metronomeRunning = true;
  metronomeGen += 1;

  const bool aligned = alignDelaySec.has_value();
  tickIndex = 0;
  beatIndex = aligned ? positiveModulo(startBeatInBar, std::max<int64_t>(beatsPerBar, 1)) : 0;
  barsElapsed = 0;
  bellPending = false;

  countInTick = 0;
  countInWords = buildCountInWords();
  const bool samplesUsable = countInMode == "sticks" ? stickBuffer.has_value() : !voiceBuffers.empty();
  countInTicksRemaining =
      !aligned && countInEnabled && samplesUsable ? beatsPerBar * std::max<int64_t>(subdivision, 1) : 0;
  prepareCountInBuffers();

  bpmAtStart = bpm;
  trainerDir = bpm <= rampTargetBpm ? 1 : -1;

  const double lead = aligned ? std::max(*alignDelaySec, kMinAlignedLeadSec) : kPlainLeadSec;
  const auto leadFrames = static_cast<int64_t>(std::trunc(lead * sampleRate));
  int64_t first = leadFrames;
  if (const auto render = player->lastRenderTime()) {
    if (const auto playerTime = player->playerTimeForNodeTime(*render)) first = playerTime->sampleTime + leadFrames;
  }
  nextTickSample = first;
  nextTickExact = static_cast<double>(first);
  startTickSample = first;

  timer = startTicking(kTickInterval, &QuenlowAudioModule::tick);
}

void QuenlowAudioModule::tick() {
  if (!metronomeRunning) return;
  const auto render = player->lastRenderTime();
  if (!render) return;
  const auto playerTime = player->playerTimeForNodeTime(*render);
  if (!playerTime) return;
  const int64_t a = playerTime->sampleTime;
  tickAnchorSample = a;
  tickAnchorHost = render->hostTime;

  const double horizon = static_cast<double>(a + static_cast<int64_t>(std::trunc(kLookAheadSec * sampleRate)));
  const int64_t s = std::max<int64_t>(subdivision, 1);
  const bool grooveOn = drumsEnabled && !drumBuffers.empty();
  while (nextTickExact < horizon) {
    const int64_t p = std::llround(nextTickExact);
    nextTickSample = p;
    if (countInTicksRemaining >= 1) {
      countInTickLocked(p);
      continue;
    }
    const double secondsAhead = static_cast<double>(p - a) / sampleRate;
    const auto at = hostTimeForSample(p);

    const int64_t step = tickIndex % s;
    const bool beatTick = step == 0;
    const int64_t b = beatIndex % beatsPerBar;
    int64_t level = 1;
    if (beatTick && accentsEnabled && b < static_cast<int64_t>(accents.size())) level = accents[static_cast<size_t>(b)];
    const bool downbeat = beatTick && b == 0;

    if (!(beatTick && level == 0)) {
      if (downbeat && bellPending && bellBuffer) {
        bellPlayer->scheduleBuffer(*bellBuffer, at);
        bellPending = false;
      } else if (const auto click = clickBuffer(beatTick ? level : 1, !beatTick)) {
        player->scheduleBuffer(*click, at);
      }
    }

    if (beatTick && grooveOn) {
      const double beatSamples = sampleRate * 60 / (bpm * tempoPercent / 100) * 4 /
                                 static_cast<double>(std::max<int64_t>(denominator, 1));
      scheduleGrooveBeat(barsElapsed % std::max<int64_t>(grooveBars, 1), b, p, beatSamples);
    }

    bool compingAnchor = false;
    if (compingActive) {
      // The beat this tick belongs to: on a subdivision tick beatIndex already names the next one.
      const int64_t beat = beatTick ? beatIndex : beatIndex - 1;
      const double q = (static_cast<double>(step) / static_cast<double>(s) + static_cast<double>(beat)) * 4 /
                       static_cast<double>(std::max<int64_t>(denominator, 1));
      compingAnchor = compingStep(p, a, q, downbeat);
    }

    emitBeatOnMain(nm::Object{{"beatIndex", beatIndex},
                              {"beatInBar", b},
                              {"isDownbeat", downbeat},
                              {"isSubdivision", !beatTick},
                              {"bpm", bpm.load()},
                              {"compingAnchor", compingAnchor}},
                   std::max(secondsAhead - kBeatEventLeadSec, 0.0));

    nextTickExact += std::max(tickIntervalSamples(tickIndex), 1.0);
    tickIndex += 1;
    if (beatTick) {
      beatIndex += 1;
      if (beatIndex % beatsPerBar == 0) {
        barsElapsed += 1;
        applyTrainer();
      }
    }
  }
}

double QuenlowAudioModule::tickIntervalSamples(int64_t n) const {
  const double tempo = bpm * tempoPercent / 100;
  const double interval =
      sampleRate * 60 / tempo * 4 / static_cast<double>(std::max<int64_t>(denominator, 1)) /
      static_cast<double>(std::max<int64_t>(subdivision, 1));
  if (swing > 0 && subdivision >= 2) {
    const double r = 0.5 + 0.25 * swing;
    return n % 2 == 0 ? 2 * interval * r : 2 * interval * (1 - r);
  }
  return interval;
}

void QuenlowAudioModule::applyTrainer() {
  const double hi = std::max(bpmAtStart, rampTargetBpm);
  const double lo = std::min(rampTargetBpm, bpmAtStart);
  const auto bounded = [this](double g) {
    // maxBpm wins when the bounds cross; the result stays a playable tempo.
    return zvClamp(std::min(std::max(g, minBpm), maxBpm), kMinTrainedBpm, kMaxTrainedBpm, bpm.load());
  };
  if (trainerMode == "step") {
    if (barsElapsed < 1 || barsElapsed % std::max<int64_t>(everyBars, 1) != 0) return;
    double g = bpm + trainerDir * std::abs(stepBpm);
    if (g >= hi) {
      g = hi;
      if (loopTrainer) trainerDir = -1;
    } else if (g <= lo) {
      g = lo;
      if (loopTrainer) trainerDir = 1;
    }
    const double next = bounded(g);
    if (bellOnStep && next != bpm) bellPending = true;
    bpm = next;
  } else if (trainerMode == "ramp") {
    const double f = static_cast<double>(nextTickSample - startTickSample) / sampleRate / std::max(rampSeconds, 0.1);
    double fraction;
    if (loopTrainer) {
      const double m = f - 2 * std::trunc(f / 2);
      fraction = m <= 1 ? m : 2 - m;
    } else {
      fraction = std::clamp(f, 0.0, 1.0);
    }
    bpm = bounded(bpmAtStart + (rampTargetBpm - bpmAtStart) * fraction);
  }
}

void QuenlowAudioModule::stopMetronomeLocked() {
  metronomeRunning = false;
  metronomeGen += 1;
  if (compingActive) {
    compingActive = false;  // the chord keeps sounding
    compingWaiting = false;
  } else if (!compingHeld.empty()) {
    compingReleaseNotes();
  }
  if (timer) {
    timer->cancel();
    timer.reset();
  }
  countInTicksRemaining = 0;
  for (const auto& p : {player, bellPlayer, voicePlayer, kickPlayer, snarePlayer, hatPlayer, cymbalPlayer}) p->stop();
  keepAlivePlayer->stop();
  stopEngineIfIdle();
}
