// The one recovery that interruptions, engine configuration changes,
// media-services resets and new or vanished devices lead to: the session
// and engine again, then whatever was running, in a fixed order. It never
// sends an event and never changes a running flag.

#include "modules/quenlow-audio/core/module_core.h"
#include "modules/quenlow-audio/metronome/metronome.h"
#include "modules/quenlow-audio/piano/piano.h"
#include "modules/quenlow-audio/recording/input_tap.h"
#include "modules/quenlow-audio/session/session.h"
#include "modules/quenlow-audio/transport/transport.h"

void Session::resumeAfterInterruption() {
  core_.post([this] { resumeAfterInterruptionLocked(); });
}

void Session::resumeAfterInterruptionLocked() {
  const FeatureActivity running = core_.activity();
  // A calibration alone is not worth a recovery.
  if (!running.metronome && !running.tuner && !running.recording && !running.transport && !running.piano) return;
  core_.configureSession(false);
  const bool engineWasRunning = core_.engine().isRunning();
  if (!core_.ensureEngineStarted()) return;

  if (running.usesInput()) inputTap_.ensureInputTap();
  metronome_.resumeAfterRecovery(!engineWasRunning);

  transport_.restartAfterRecovery();

  if (piano_.isActive()) piano_.loadPianoSoundbankIfNeeded();
}
