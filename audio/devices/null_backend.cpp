/*
 * A software device that renders through the DeviceCallback in blocks. start sizes the buffers
 * and, in paced mode, starts pacedLoop; in manual mode, step drives processBlock on the caller's
 * thread. Each block is rendered, its input is filled and captured, its output goes into the
 * loopback ring and the recorder, and only then does frames_ advance. Host times are hostBase_
 * plus frames divided by the sample rate.
 */
#include "audio/devices/null_backend.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>

namespace audio {

NullBackend::NullBackend(Options options) : options_(std::move(options)) {
  // A block size of zero becomes 1. A nonzero loopback delay is raised to at least one block, so
  // the input never needs output from the block still being rendered.
  options_.blockFrames = std::max<uint32_t>(options_.blockFrames, 1);
  if (options_.loopbackDelayFrames > 0) {
    options_.loopbackDelayFrames = std::max(options_.loopbackDelayFrames, options_.blockFrames);
  }
  if (!options_.inputFile.empty()) inputSignal_ = LoopedInput::load(options_.inputFile, options_.sampleRate);
  // A readable input file sets the input channel count.
  if (inputSignal_) options_.inputChannels = inputSignal_->channels();
}

NullBackend::~NullBackend() { stop(); }

DeviceInfo NullBackend::probe() {
  DeviceInfo info;
  info.available = true;
  info.backend = "null";
  info.sampleRate = options_.sampleRate;
  info.outputChannels = options_.outputChannels;
  info.inputChannels = options_.inputChannels;
  info.bufferFrames = options_.blockFrames;
  // One block of latency each way: 256 frames at 48 kHz is about 5.3 ms.
  info.outputLatencySec = options_.blockFrames / options_.sampleRate;
  info.inputLatencySec = info.outputLatencySec;
  return info;
}

bool NullBackend::start(const StreamConfig& config, DeviceCallback& callback, std::string* error) {
  // A second start keeps the first configuration.
  if (started_) return true;
  if (config.sampleRate <= 0 || config.outputChannels == 0) {
    if (error) *error = "invalid stream configuration";
    return false;
  }
  config_ = config;
  config_.inputChannels = std::min(config.inputChannels, options_.inputChannels);
  callback_ = &callback;
  const uint32_t block = options_.blockFrames;
  outStorage_.assign(static_cast<size_t>(block) * config_.outputChannels, 0.0f);
  // Input storage holds at least one channel, even when no input is used.
  inStorage_.assign(static_cast<size_t>(block) * std::max<uint32_t>(config_.inputChannels, 1), 0.0f);
  outPtrs_.clear();
  inPtrs_.clear();
  for (uint32_t c = 0; c < config_.outputChannels; ++c) outPtrs_.push_back(outStorage_.data() + c * block);
  for (uint32_t c = 0; c < config_.inputChannels; ++c) inPtrs_.push_back(inStorage_.data() + c * block);
  // The ring holds the delay plus one block, e.g. 512 + 256 = 768 frames, so the frame that is
  // read has not yet been overwritten.
  historyFrames_ = options_.loopbackDelayFrames > 0 ? options_.loopbackDelayFrames + block : 0;
  history_.assign(historyFrames_ * config_.outputChannels, 0.0f);
  // A recorder opened by an earlier start is kept.
  if (!options_.outputFile.empty() && !recorder_) {
    recorder_ = OutputRecorder::forPath(options_.outputFile, config.sampleRate, config_.outputChannels);
  }
  frames_ = 0;
  stopping_ = false;
  started_ = true;
  if (options_.mode == Mode::Manual) {
    hostBase_ = options_.manualHostBase;
  } else {
    hostBase_ = platform::HostClock::now();
    thread_ = std::thread([this] { pacedLoop(); });
  }
  return true;
}

void NullBackend::stop() {
  if (!started_) return;
  stopping_ = true;
  if (thread_.joinable()) thread_.join();
  started_ = false;
  callback_ = nullptr;
  if (recorder_) recorder_->flush();
}

HostTime NullBackend::hostNow() const {
  if (options_.mode != Mode::Manual) return platform::HostClock::now();
  if (!started_) return options_.manualHostBase;
  return hostTimeForFrame(frames_.load());
}

HostTime NullBackend::hostTimeForFrame(int64_t frame) const {
  // For example, frame 48000 at 48 kHz is one second after hostBase_.
  return platform::HostClock::offset(hostBase_, static_cast<double>(frame) / config_.sampleRate);
}

void NullBackend::step(uint32_t frames) {
  if (options_.mode != Mode::Manual || !started_) return;
  while (frames > 0) {
    const uint32_t n = std::min(frames, options_.blockFrames);
    processBlock(n);
    if (sink_) sink_(outPtrs_.data(), config_.outputChannels, n);
    frames -= n;
  }
}

void NullBackend::fillInput(int64_t first, uint32_t frames) noexcept {
  if (inputSignal_) {
    inputSignal_->fill(inPtrs_.data(), config_.inputChannels, frames);
    return;
  }
  for (uint32_t c = 0; c < config_.inputChannels; ++c) {
    float* in = inPtrs_[c];
    // Input channels past the output count hear the last output channel; start guarantees at least
    // one output channel.
    const uint32_t source = std::min(c, config_.outputChannels - 1);
    for (uint32_t i = 0; i < frames; ++i) {
      // The input is silence until the delay has passed (t < 0). With a delay of 512 and a ring of
      // 768, frame 1000 reads t = 488 at slot 488.
      const int64_t t = first + i - options_.loopbackDelayFrames;
      in[i] = (historyFrames_ > 0 && t >= 0) ? history_[(static_cast<size_t>(t) % historyFrames_) * config_.outputChannels + source]
                                              : 0.0f;
    }
  }
}

void NullBackend::processBlock(uint32_t frames) noexcept {
  const int64_t first = frames_.load(std::memory_order_relaxed);
  const HostTime host = hostTimeForFrame(first);
  // A block is rendered before its input is handed over, as a duplex server
  // cycle is; the loopback only hears blocks played before this one.
  callback_->render(host, outPtrs_.data(), config_.outputChannels, frames);
  if (config_.inputChannels > 0) {
    fillInput(first, frames);
    callback_->capture(host, inPtrs_.data(), config_.inputChannels, frames);
  }
  if (historyFrames_ > 0) {
    for (uint32_t i = 0; i < frames; ++i) {
      const size_t slot = static_cast<size_t>(first + i) % historyFrames_;
      for (uint32_t c = 0; c < config_.outputChannels; ++c) history_[slot * config_.outputChannels + c] = outPtrs_[c][i];
    }
  }
  if (recorder_) recorder_->write(outPtrs_.data(), config_.outputChannels, frames);
  // The release store makes the block's writes visible to anyone who loads the new count.
  frames_.store(first + frames, std::memory_order_release);
}

void NullBackend::pacedLoop() {
  sched_param param{};
  param.sched_priority = 10;
  pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);  // best effort
  pthread_setname_np(pthread_self(), "zv.null-device");
  while (!stopping_) {
    // In paced mode only this thread advances frames_, so the block passed below is always
    // blockFrames long.
    const int64_t next = frames_.load() + options_.blockFrames;
    // Block k is rendered when its own start time has come.
    const auto due = std::chrono::steady_clock::time_point(std::chrono::nanoseconds(hostTimeForFrame(frames_.load())));
    // Waits for the host time of the block's first frame.
    std::this_thread::sleep_until(due);
    if (stopping_) break;
    processBlock(static_cast<uint32_t>(next - frames_.load()));
  }
}

std::shared_ptr<DeviceBackend> makeNullBackend() {
  NullBackend::Options options;
  // An empty variable counts as unset.
  if (const char* path = std::getenv("ARBELUNE_NULL_OUTPUT"); path && *path) options.outputFile = path;
  if (const char* path = std::getenv("ARBELUNE_NULL_INPUT"); path && *path) options.inputFile = path;
  return std::make_shared<NullBackend>(options);
}

}  // namespace audio
