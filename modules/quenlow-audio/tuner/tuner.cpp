// The live tuner: channel 0 of every input buffer slides through a window of
// 8192 samples, and at most every 20 ms the newest 4096 are analysed and
// reported as "onTuner". Starting and stopping run on the state queue; the
// analysis runs on the audio input thread and owns all of its state there.

#include "modules/quenlow-audio/tuner/tuner.h"

#include <algorithm>

#include "modules/quenlow-audio/core/module_core.h"
#include "modules/quenlow-audio/recording/input_tap.h"
#include "modules/quenlow-audio/signal_level.h"
#include "modules/quenlow-audio/tuner/phase_refiner.h"
#include "modules/quenlow-audio/tuner/pitch_detector.h"

namespace {
constexpr size_t kLongWindow = 8192;   // the sliding window; the low-note detector reads all of it
constexpr size_t kShortWindow = 4096;  // the main detector and the refiner read the newest part
constexpr double kMinIntervalSec = 0.02;
constexpr double kMinHz = 55, kLongMinHz = 40, kMaxHz = 1500;
// Below this the short window holds too few periods to separate neighbouring
// notes well; the long detector answers instead once it has a full window.
constexpr double kLowNoteHz = 120;
constexpr float kRmsGate = 0.004f;
constexpr float kClarityMin = 0.5f;

void slideWindow(std::vector<float>& win, const float* in, size_t frames) {
  if (frames >= win.size()) {
    std::copy_n(in + (frames - win.size()), win.size(), win.begin());
    return;
  }
  std::move(win.begin() + static_cast<std::ptrdiff_t>(frames), win.end(), win.begin());
  std::copy_n(in, frames, win.end() - static_cast<std::ptrdiff_t>(frames));
}

// rms: the level of the short window, which the caller has measured.
std::optional<PitchDetector::Pitch> detectTunerPitch(PitchDetector* detector, PitchDetector* detectorBig,
                                                     const std::vector<float>& win, bool warm, double sampleRate,
                                                     float rms, double nearHz) {
  if (!detector) return std::nullopt;
  const float* newest = win.data() + (kLongWindow - kShortWindow);
  auto pitch = detector->detect(newest, sampleRate, kMinHz, kMaxHz, kRmsGate, kClarityMin, nearHz);
  // The long window answers for low notes: those the short one read, and
  // those it could not place at all (a period at or past its longest lag)
  // while there is sound to read.
  const bool askLong = pitch ? pitch->hz < kLowNoteHz : rms >= kRmsGate;
  if (!askLong || !warm || !detectorBig) return pitch;
  auto low = detectorBig->detect(win.data(), sampleRate, kLongMinHz, kMaxHz, kRmsGate, kClarityMin, nearHz);
  if (low && (pitch || low->hz < kLowNoteHz)) return low;
  return pitch;
}
}  // namespace

Tuner::Tuner(ModuleCore& core, InputTap& inputTap) : core_(core), inputTap_(inputTap) {}

Tuner::~Tuner() = default;

void Tuner::defineFunctions(nm::ModuleDefinition& d) {
  d.function("startTuner", [this] { startTunerInternal(); });
  d.function("stopTuner", [this] { stopTunerInternal(); });
}

void Tuner::startTunerInternal() {
  core_.requestMic([this, hold = core_.strongHold()](bool granted) {
    if (granted) {
      core_.post([this] { startTunerLocked(); });
      return;
    }
    // Held strongly: the refusal reaches JavaScript even if the module is being released.
    core_.sendOnMain("onTunerError", {{"reason", "permission"}});
  });
}

void Tuner::stopTunerInternal() {
  core_.post([this] { stopTunerLocked(); });
}

void Tuner::startTunerLocked() {
  if (tunerRunning) return;
  // Planning the FFTs allocates and takes time: done here, never on the input thread.
  if (!detector) detector = PitchDetector::make(kShortWindow);
  if (!detectorBig) detectorBig = PitchDetector::make(kLongWindow);
  if (!refiner) refiner = PhaseRefiner::make(kShortWindow);
  if (!detector) return;
  core_.configureSession(true);
  // An analysis of the previous run may still be in flight; the input thread
  // applies the reset itself when it sees the new epoch.
  tunerEpoch.fetch_add(1, std::memory_order_relaxed);
  tunerRunning.store(true, std::memory_order_release);
  inputTap_.ensureInputTap();
  core_.ensureEngineStarted();  // without an engine the tuner simply hears nothing
}

void Tuner::stopTunerLocked() {
  if (!tunerRunning) return;
  tunerRunning.store(false, std::memory_order_release);
  inputTap_.removeInputTapIfIdle();
  core_.stopEngineIfIdle();
  core_.configureSession(false);
}

void Tuner::analyzeTuner(const audio::PCMBuffer& buffer) {
  const size_t frames = buffer.frameLength();
  if (frames == 0 || buffer.format().channels == 0) return;
  // Acquire: makes the analysers and the epoch of the start that set the flag visible.
  if (!tunerRunning.load(std::memory_order_acquire)) return;
  if (const uint64_t epoch = tunerEpoch.load(std::memory_order_relaxed); epoch != tunerEpochApplied) {
    tunerEpochApplied = epoch;
    warmed = 0;
    lastTunerEmit = 0;
    tunerSamplesSeen = 0;
    lastStableHz = 0;
    if (refiner) refiner->forget();
  }

  slideWindow(win, buffer.channel(0), frames);
  warmed = std::min<int64_t>(warmed + static_cast<int64_t>(frames), kLongWindow);
  tunerSamplesSeen += static_cast<int64_t>(frames);
  // Until the window is filled anew it still holds samples from before this start.
  if (tunerSamplesSeen < static_cast<int64_t>(kShortWindow)) return;
  // A monotonic clock: a wall clock stepping back would silence the tuner.
  const double now = core_.monotonicSeconds();
  if (now - lastTunerEmit < kMinIntervalSec) return;
  lastTunerEmit = now;

  const double sampleRate = buffer.format().sampleRate;
  const float* newest = win.data() + (kLongWindow - kShortWindow);
  const float rms = rootMeanSquare(newest, kShortWindow);
  const auto pitch = detectTunerPitch(detector.get(), detectorBig.get(), win,
                                      warmed >= static_cast<int64_t>(kLongWindow), sampleRate, rms, lastStableHz);
  if (!pitch) {
    lastStableHz = 0;
    if (refiner) refiner->forget();
    return;
  }
  double hz = pitch->hz;
  bool refined = false;
  if (refiner) {
    if (auto f = refiner->refine(newest, tunerSamplesSeen, hz, sampleRate)) {
      hz = *f;
      refined = true;
    }
  }
  lastStableHz = hz;
  core_.emitOnMain("onTuner",
             {{"hz", hz}, {"clarity", pitch->clarity}, {"rms", static_cast<double>(rms)}, {"refined", refined}});
}
