/*
 * Runs one input through a TimePitch stretcher, feeding it on a timeline of its own and draining
 * its output into the engine's block. The control-thread setters only store atomics. beginCycle()
 * passes rate and pitch to the stretcher and carries out a requested reset, turning a gate's host
 * time into an engine frame. render() silences the frames before the gate, alternates feedOnce()
 * and retrieve() until the block is full, then copies the last stretcher channel into any extra
 * output channels.
 */
#include "audio/graph/time_pitch_node.h"

#include <algorithm>
#include <cmath>

#include "audio/graph/engine_context.h"

namespace audio {

namespace {
// Only a stretcher that stopped answering needs this many feeds in a block.
constexpr int kMaxFeedsPerCycle = 1024;
constexpr float kMinOverlap = 3.0f;
constexpr float kMaxOverlap = 32.0f;
}  // namespace

TimePitchNode::TimePitchNode() = default;
TimePitchNode::~TimePitchNode() = default;

bool TimePitchNode::prepare(AudioFormat format, uint32_t maxFrames, TimePitch::Window window) {
  if ((context() && context()->running()) || !format.valid() || maxFrames == 0) return false;
  build(format, maxFrames, window);
  return true;
}

// The engine has not published a plan with this node yet when it attaches,
// so building here cannot race the renderer even if it runs.
void TimePitchNode::didAttach() {
  if (!context() || context()->sampleRate() <= 0) return;
  // A stretcher already at the engine's rate is kept; otherwise it is rebuilt at that rate with
  // its old channel count, or stereo when there is none.
  if (stretcher_ && stretcher_->sampleRate() == context()->sampleRate()) return;
  build(AudioFormat{context()->sampleRate(), stretcher_ ? stretcher_->channels() : kDefaultChannels},
        AudioEngine::kMaxFramesPerCycle, window_);
}

void TimePitchNode::build(AudioFormat format, uint32_t maxFrames, TimePitch::Window window) {
  stretcher_ = std::make_unique<TimePitch>(format.sampleRate, format.channels, maxFrames, window);
  maxFrames_ = maxFrames;
  window_ = window;
  // feed_ and target_ hold one pointer per channel; spare_ gives each channel maxFrames floats to
  // write into when the output bus has fewer channels.
  feed_.assign(format.channels, nullptr);
  target_.assign(format.channels, nullptr);
  spare_.assign(static_cast<size_t>(format.channels) * maxFrames, 0.0f);
  // The new stretcher starts with the current rate and pitch and an empty timeline.
  applyParameters();
  restart();
}

void TimePitchNode::setRate(float rate) {
  if (!std::isfinite(rate)) return;
  rate_.store(static_cast<float>(std::clamp<double>(rate, TimePitch::kMinRate, TimePitch::kMaxRate)),
              std::memory_order_relaxed);
}

void TimePitchNode::setPitchCents(float cents) {
  if (!std::isfinite(cents)) return;
  cents_.store(static_cast<float>(std::clamp<double>(cents, -TimePitch::kMaxPitchCents, TimePitch::kMaxPitchCents)),
               std::memory_order_relaxed);
}

void TimePitchNode::setOverlap(float overlap) {
  if (!std::isfinite(overlap)) return;
  overlap_.store(std::clamp(overlap, kMinOverlap, kMaxOverlap), std::memory_order_relaxed);
}

void TimePitchNode::resetAt(HostTime at) noexcept {
  // 0 means no gate, so a time of 0 is raised to 1. The gate is stored before the release store of
  // the flag, so the beginCycle() that takes the flag sees it.
  gateHost_.store(std::max<HostTime>(at, 1), std::memory_order_relaxed);
  resetRequested_.store(true, std::memory_order_release);
}

void TimePitchNode::applyParameters() noexcept {
  const double rate = rate_.load(std::memory_order_relaxed);
  const double cents = cents_.load(std::memory_order_relaxed);
  if (rate != stretcher_->rate()) stretcher_->setRate(rate);
  if (cents != stretcher_->pitchCents()) stretcher_->setPitchCents(cents);
}

void TimePitchNode::restart() noexcept {
  stretcher_->reset();
  // kNotStarted makes the next render() anchor the input timeline, either at the gate or at its
  // block's first frame.
  inputOrigin_ = kNotStarted;
  inputPulled_ = 0;
  gateFrame_ = kNotStarted;
}

void TimePitchNode::beginCycle(const RenderCycle& cycle) noexcept {
  if (!stretcher_) return;
  applyParameters();
  if (!resetRequested_.exchange(false, std::memory_order_acq_rel)) return;
  restart();
  const HostTime gate = gateHost_.exchange(0, std::memory_order_relaxed);
  // A plain reset() leaves gateHost_ at 0, so the input starts with the next rendered block.
  if (gate != 0) gateFrame_ = cycle.sampleForHost(gate);
}

uint32_t TimePitchNode::gatedFrames(const RenderCycle& cycle, uint32_t frames) noexcept {
  if (gateFrame_ == kNotStarted) return 0;
  // Example for block frames [512, 1024): a gate at 2000 keeps the whole block silent; a gate at
  // 1000 gives lead 488 and starts the input timeline at 1000; a gate at 300, already past, gives
  // 0.
  if (gateFrame_ >= cycle.sampleTime + frames) return frames;
  // A gate already past opens now: the upstream item plays its remaining tail.
  const auto lead = static_cast<uint32_t>(std::max<int64_t>(gateFrame_ - cycle.sampleTime, 0));
  inputOrigin_ = cycle.sampleTime + lead;
  gateFrame_ = kNotStarted;
  return lead;
}

void TimePitchNode::render(const RenderCycle& cycle, RenderInputs& inputs, const AudioBus& out) noexcept {
  if (!stretcher_ || cycle.sampleRate != stretcher_->sampleRate() || inputs.count() == 0) {
    out.clear();
    return;
  }
  const uint32_t channels = stretcher_->channels();
  const uint32_t frames = std::min(out.frames, maxFrames_);
  uint32_t done = gatedFrames(cycle, frames);
  for (uint32_t c = 0; c < std::min(channels, out.channelCount); ++c) std::fill(out.channels[c], out.channels[c] + done, 0.0f);
  // With no gate pending, the input timeline starts at this block's first frame.
  if (inputOrigin_ == kNotStarted && done < frames) inputOrigin_ = cycle.sampleTime;
  for (int feeds = 0; done < frames;) {
    const size_t ready = stretcher_->available();
    if (ready == 0) {
      // After kMaxFeedsPerCycle feeds that yield no output, the rest of the block is left silent
      // by the fill below.
      if (++feeds > kMaxFeedsPerCycle) break;
      feedOnce(cycle, inputs);
      continue;
    }
    for (uint32_t c = 0; c < channels; ++c) {
      // Each channel writes at offset done, into the bus or, for a channel the bus lacks, into
      // spare_.
      target_[c] = (c < out.channelCount ? out.channels[c] : spare_.data() + static_cast<size_t>(c) * maxFrames_) + done;
    }
    done += static_cast<uint32_t>(stretcher_->retrieve(target_.data(), std::min<size_t>(ready, frames - done)));
  }
  for (uint32_t c = 0; c < std::min(channels, out.channelCount); ++c) {
    std::fill(out.channels[c] + done, out.channels[c] + out.frames, 0.0f);
  }
  spreadChannels(out);
}

// One pull of the input on the node's own timeline. Its host time follows
// the engine cycle's anchor, so a host-timed item upstream lands on the same
// frame number it would have without the stretcher.
void TimePitchNode::feedOnce(const RenderCycle& cycle, RenderInputs& inputs) noexcept {
  const uint32_t wanted = std::min(stretcher_->inputWanted(), maxFrames_);
  // Example at 48 kHz and rate 2: after one 512-frame block from origin 0, 1024 input frames have
  // been pulled while the engine is at 512. The next pull's host time is therefore 512/48000 s,
  // about 10.7 ms, past the cycle's own.
  const int64_t sampleTime = inputOrigin_ + inputPulled_;
  const double ahead = static_cast<double>(sampleTime - cycle.sampleTime) / cycle.sampleRate;
  const RenderCycle upstream{sampleTime, platform::HostClock::offset(cycle.hostTime, ahead), cycle.sampleRate,
                             wanted};
  const AudioBus& in = inputs.pull(0, wanted, &upstream);
  // Stretcher channels beyond the input's repeat the input's last channel.
  for (uint32_t c = 0; c < feed_.size(); ++c) feed_[c] = in.channels[std::min(c, in.channelCount - 1)];
  stretcher_->process(feed_.data(), in.frames);
  // Counts what the input actually gave, which may be less than was asked for.
  inputPulled_ += in.frames;
}

// Output channels beyond the stretcher's repeat its last one (mono → both).
void TimePitchNode::spreadChannels(const AudioBus& out) const noexcept {
  const uint32_t channels = stretcher_->channels();
  for (uint32_t c = channels; c < out.channelCount; ++c) {
    std::copy(out.channels[channels - 1], out.channels[channels - 1] + out.frames, out.channels[c]);
  }
}

void TimePitchNode::resetForStop() {
  if (!stretcher_) return;
  applyParameters();
  // After a stop, the stretcher starts empty with the current settings and no gate frame pending.
  restart();
}

}  // namespace audio
