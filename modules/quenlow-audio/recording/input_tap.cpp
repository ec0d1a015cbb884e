// The one tap on the engine's input, shared by recording, calibration and
// the tuner. Installing and removing run on the state queue; the block runs
// on the audio input thread.

#include "modules/quenlow-audio/quenlow_audio_module.h"

namespace {
constexpr uint32_t kTapBufferFrames = 1024;
}  // namespace

void QuenlowAudioModule::ensureInputTap() {
  if (inputTapInstalled) return;
  audio::InputNode& input = core_.engine().inputNode();
  const audio::AudioFormat format = input.outputFormat(0);
  // Without a usable input the features run, but hear nothing.
  if (!(format.sampleRate > 0) || format.channels == 0) return;
  input.installTap(0, kTapBufferFrames, format,
                   [weak = weak_from_this()](const audio::PCMBuffer& buffer, const audio::AudioTime& when) {
                     if (auto self = weak.lock()) self->handleInputBuffer(buffer, when);
                   });
  inputTapInstalled = true;
}

void QuenlowAudioModule::handleInputBuffer(const audio::PCMBuffer& buffer, const audio::AudioTime& when) {
  if (recording.load(std::memory_order_relaxed)) {
    if (recFirstBufferHost.load(std::memory_order_relaxed) == 0) captureRecordStart(when);
    writeRecording(buffer);
    emitRecordLevel(buffer, when);
  }
  if (calibrating.load(std::memory_order_relaxed)) accumulateCalibration(buffer, when);
  if (tunerRunning.load(std::memory_order_relaxed)) analyzeTuner(buffer);
}

void QuenlowAudioModule::removeInputTapIfIdle() {
  if (!inputTapInstalled || tunerRunning || recording || calibrating) return;
  core_.engine().inputNode().removeTap(0);
  inputTapInstalled = false;
}
