// The one recovery that interruptions, engine configuration changes,
// media-services resets and new or vanished devices lead to: the session
// and engine again, then whatever was running, in a fixed order. It never
// sends an event and never changes a running flag.

#include <cmath>

#include "modules/quenlow-audio/quenlow_audio_module.h"
#include "modules/quenlow-audio/transport/transport_timeline.h"

namespace {
constexpr double kTickLeadSec = 0.12;
constexpr double kTransportLeadSec = 0.1;
}  // namespace

void QuenlowAudioModule::resumeAfterInterruption() {
  queue->post([self = shared_from_this()] { self->resumeAfterInterruptionLocked(); });
}

void QuenlowAudioModule::resumeAfterInterruptionLocked() {
  // A calibration alone is not worth a recovery.
  if (!metronomeRunning && !tunerRunning && !recording && !transportPlaying && !pianoActive) return;
  configureSession(false);
  const bool engineWasRunning = engine->isRunning();
  if (!ensureEngineStarted()) return;
  const bool engineRestarted = !engineWasRunning;

  if (tunerRunning || recording || calibrating) ensureInputTap();

  if (metronomeRunning) {
    const bool clickWasPlaying = player->isPlaying();
    // Not the count-in's voice player: the next start plays it again.
    for (const auto& p : {player, bellPlayer, kickPlayer, snarePlayer, hatPlayer, cymbalPlayer}) p->play();
    if (engine->isRunning() && silentBuffer) {
      keepAlivePlayer->stop();
      keepAlivePlayer->scheduleBuffer(*silentBuffer, std::nullopt, true);
      keepAlivePlayer->play();
    }
    // Re-anchored only where the old ticks are gone: on a player that kept
    // playing, the next 200 ms of clicks are already queued, and a new anchor
    // would play them twice. A restarted player counts from 0, and has no
    // render time yet: its first tick goes where a start would put it.
    if (engineRestarted || !clickWasPlaying) {
      const auto lead = static_cast<int64_t>(std::trunc(sampleRate * kTickLeadSec));
      std::optional<int64_t> next;
      if (const auto render = player->lastRenderTime()) {
        if (const auto playerTime = player->playerTimeForNodeTime(*render)) next = playerTime->sampleTime + lead;
      }
      if (!next && engineRestarted) next = lead;
      if (next) {
        // The tempo ramp counts from its start tick: it moves along.
        startTickSample += *next - nextTickSample;
        nextTickSample = *next;
        nextTickExact = static_cast<double>(*next);
      }
    }
  }

  if (transportPlaying) {
    transportSeekSec = transport::limitSeek(currentPositionSec(), transportDurationSec);
    startTracks(kTransportLeadSec);
    startTransportTimer();
  }

  if (pianoActive) loadPianoSoundbankIfNeeded();
}
