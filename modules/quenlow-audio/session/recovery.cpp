// The one recovery that interruptions, engine configuration changes,
// media-services resets and new or vanished devices lead to: the session
// and engine again, then whatever was running, in a fixed order. It never
// sends an event and never changes a running flag.

#include <cmath>

#include "audio/graph/player_node.h"
#include "modules/quenlow-audio/quenlow_audio_module.h"
#include "modules/quenlow-audio/transport/transport_timeline.h"

namespace {
constexpr double kTransportLeadSec = 0.1;
}  // namespace

void QuenlowAudioModule::resumeAfterInterruption() {
  core_.stateQueue().post([self = shared_from_this()] { self->resumeAfterInterruptionLocked(); });
}

void QuenlowAudioModule::resumeAfterInterruptionLocked() {
  const FeatureActivity running = activity();
  // A calibration alone is not worth a recovery.
  if (!running.metronome && !running.tuner && !running.recording && !running.transport && !running.piano) return;
  core_.configureSession(false);
  const bool engineWasRunning = core_.engine().isRunning();
  if (!core_.ensureEngineStarted()) return;

  if (running.usesInput()) ensureInputTap();
  metronome_.resumeAfterRecovery(!engineWasRunning);

  if (transportPlaying) {
    transportSeekSec = transport::limitSeek(currentPositionSec(), transportDurationSec);
    startTracks(kTransportLeadSec);
    startTransportTimer();
  }

  if (piano_.isActive()) piano_.loadPianoSoundbankIfNeeded();
}
