// The one recovery that interruptions, engine configuration changes,
// media-services resets and new or vanished devices lead to: the session
// and engine again, then whatever was running, in a fixed order. It never
// sends an event and never changes a running flag.

#include "audio/graph/player_node.h"
#include "modules/quenlow-audio/quenlow_audio_module.h"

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

  transport_.restartAfterRecovery();

  if (piano_.isActive()) piano_.loadPianoSoundbankIfNeeded();
}
