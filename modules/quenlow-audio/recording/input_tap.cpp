/*
 * Installs at most one tap on bus 0 of the engine's input, with 1024-frame buffers, and passes
 * each buffer to the block only while the core's weak hold can still be locked. The tap stays
 * until no feature's activity uses the input.
 */
#include "modules/quenlow-audio/recording/input_tap.h"

#include "modules/quenlow-audio/core/module_core.h"

namespace {
constexpr uint32_t kTapBufferFrames = 1024;
}  // namespace

InputTap::InputTap(ModuleCore& core, Block block) : core_(core), block_(std::move(block)) {}

void InputTap::ensureInputTap() {
  if (inputTapInstalled) return;
  audio::InputNode& input = core_.engine().inputNode();
  const audio::AudioFormat format = input.outputFormat(0);
  // With no rate or no channels, nothing is installed and installed() stays false.
  if (!(format.sampleRate > 0) || format.channels == 0) return;
  input.installTap(0, kTapBufferFrames, format,
                   [this, weak = core_.weakHold()](const audio::PCMBuffer& buffer, const audio::AudioTime& when) {
                     if (const auto alive = weak.lock()) handleInputBuffer(buffer, when);
                   });
  inputTapInstalled = true;
}

void InputTap::removeInputTapIfIdle() {
  if (!inputTapInstalled || core_.activity().usesInput()) return;
  core_.engine().inputNode().removeTap(0);
  inputTapInstalled = false;
}
