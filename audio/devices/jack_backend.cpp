#include "audio/devices/jack_backend.h"

#include <jack/jack.h>

#include <algorithm>

#include "audio/devices/backend_event_relay.h"
#include "audio/jack_clients.h"

namespace audio {

using platform::HostClock;

namespace {

std::string describeOpenFailure(jack_status_t status) {
  if (status & JackServerFailed) return "no JACK server is running";
  if (status & JackVersionError) return "the JACK server speaks another protocol version";
  if (status & JackShmFailure) return "cannot reach JACK shared memory";
  return "cannot open a JACK client (status " + std::to_string(static_cast<int>(status)) + ")";
}

// Physical ports with the given direction flag (JackPortIsInput = playback).
std::vector<std::string> physicalPorts(jack_client_t* client, unsigned long direction) {
  std::vector<std::string> names;
  const char** ports = jack_get_ports(client, nullptr, JACK_DEFAULT_AUDIO_TYPE, JackPortIsPhysical | direction);
  if (!ports) return names;
  for (const char** p = ports; *p; ++p) names.emplace_back(*p);
  jack_free(ports);
  return names;
}

// The largest latency in frames of the physical ports in one direction.
uint32_t maxPortLatency(jack_client_t* client, const std::vector<std::string>& names, jack_latency_callback_mode_t mode) {
  uint32_t latency = 0;
  for (const std::string& name : names) {
    jack_port_t* port = jack_port_by_name(client, name.c_str());
    if (!port) continue;
    jack_latency_range_t range{};
    jack_port_get_latency_range(port, mode, &range);
    latency = std::max(latency, range.max);
  }
  return latency;
}

std::vector<std::string> fullNames(const std::vector<jack_port_t*>& ports) {
  std::vector<std::string> names;
  for (jack_port_t* port : ports) names.emplace_back(jack_port_name(port));
  return names;
}

}  // namespace

JackBackend::JackBackend(JackOptions options)
    : options_(std::move(options)),
      relay_(std::make_unique<BackendEventRelay>([this](DeviceEvent event) { notify(event); })) {}

JackBackend::~JackBackend() { stop(); }

jack_client_t* JackBackend::openClient(std::string* error) const {
  const auto flags = static_cast<jack_options_t>(JackNoStartServer | (options_.serverName.empty() ? 0 : JackServerName));
  jack_status_t status{};
  jack_client_t* client = jack::openClient(options_.clientName.c_str(), flags, &status,
                                           options_.serverName.empty() ? nullptr : options_.serverName.c_str());
  if (!client && error) *error = describeOpenFailure(status);
  return client;
}

DeviceInfo JackBackend::probe() {
  DeviceInfo info;
  info.backend = name();
  // A running stream already holds a client; otherwise open one briefly.
  jack_client_t* client = client_ ? client_ : openClient(nullptr);
  if (!client) return info;
  info.available = true;
  info.sampleRate = jack_get_sample_rate(client);
  info.bufferFrames = jack_get_buffer_size(client);
  const auto playback = physicalPorts(client, JackPortIsInput);
  const auto capture = physicalPorts(client, JackPortIsOutput);
  info.outputChannels = static_cast<uint32_t>(playback.size());
  info.inputChannels = static_cast<uint32_t>(capture.size());
  info.outputLatencySec = maxPortLatency(client, playback, JackPlaybackLatency) / info.sampleRate;
  info.inputLatencySec = maxPortLatency(client, capture, JackCaptureLatency) / info.sampleRate;
  if (client != client_) jack::closeClient(client);
  return info;
}

bool JackBackend::start(const StreamConfig& config, DeviceCallback& callback, std::string* error) {
  stop();
  client_ = openClient(error);
  if (!client_) return false;
  startRate_ = jack_get_sample_rate(client_);
  if (config.sampleRate != 0 && config.sampleRate != startRate_) {
    if (error) *error = "the JACK server runs at " + std::to_string(startRate_) + " Hz";
    closeClient();
    return false;
  }
  if (!registerPorts(config, error)) {
    closeClient();
    return false;
  }
  callback_ = &callback;
  serverGone_.store(false);
  sawFirstCycle_ = false;
  clock_ = StreamClockModel(startRate_);
  jack_set_process_callback(client_, onProcess, this);
  jack_set_sample_rate_callback(client_, onSampleRate, this);
  // The process callback takes whatever frame count each cycle brings, so a
  // buffer-size change needs no work here and is not a configuration change.
  jack_on_info_shutdown(
      client_,
      [](jack_status_t status, const char* reason, void* self) {
        onShutdown(static_cast<int>(status), reason, self);
      },
      this);
  if (jack_activate(client_) != 0) {
    if (error) *error = "cannot activate the JACK client";
    closeClient();
    return false;
  }
  if (options_.connectPhysicalPorts) connectPhysical();
  return true;
}

bool JackBackend::registerPorts(const StreamConfig& config, std::string* error) {
  for (uint32_t c = 0; c < config.outputChannels + config.inputChannels; ++c) {
    const bool output = c < config.outputChannels;
    const uint32_t index = (output ? c : c - config.outputChannels) + 1;
    const std::string portName = (output ? "out_" : "in_") + std::to_string(index);
    jack_port_t* port = jack_port_register(client_, portName.c_str(), JACK_DEFAULT_AUDIO_TYPE,
                                           output ? JackPortIsOutput : JackPortIsInput, 0);
    if (!port) {
      if (error) *error = "cannot register JACK port " + portName;
      return false;
    }
    (output ? outPorts_ : inPorts_).push_back(port);
  }
  outBuffers_.assign(outPorts_.size(), nullptr);
  inBuffers_.assign(inPorts_.size(), nullptr);
  return true;
}

void JackBackend::connectPhysical() const {
  const auto playback = physicalPorts(client_, JackPortIsInput);
  const auto capture = physicalPorts(client_, JackPortIsOutput);
  for (size_t i = 0; i < outPorts_.size() && i < playback.size(); ++i)
    jack_connect(client_, jack_port_name(outPorts_[i]), playback[i].c_str());
  for (size_t i = 0; i < inPorts_.size() && i < capture.size(); ++i)
    jack_connect(client_, capture[i].c_str(), jack_port_name(inPorts_[i]));
}

void JackBackend::stop() {
  if (!client_) return;
  // When it returns, the process callback is done for good; a server that is
  // gone runs no callbacks and cannot answer.
  if (!serverGone_.load()) jack_deactivate(client_);
  closeClient();
  // A loss reported while we were closing on purpose is no news to anyone.
  relay_->discardPending();
}

void JackBackend::closeClient() noexcept {
  jack::closeClient(client_);
  client_ = nullptr;
  callback_ = nullptr;
  outPorts_.clear();
  inPorts_.clear();
}

std::vector<std::string> JackBackend::outputPortNames() const { return fullNames(outPorts_); }
std::vector<std::string> JackBackend::inputPortNames() const { return fullNames(inPorts_); }

// JACK's clock is not ours (JACK2 counts CLOCK_MONOTONIC_RAW), so the cycle
// start is carried over as a short span back from "now" on both clocks. The
// JACK clock is read on both sides of our clock and the tightest pair kept,
// so a preemption between the two reads does not end up in the host time.
HostTime JackBackend::measuredCycleTime(uint32_t* cycleFrame) const noexcept {
  jack_time_t cycleStart = 0, nextStart = 0;
  float periodUsecs = 0;
  if (jack_get_cycle_times(client_, cycleFrame, &cycleStart, &nextStart, &periodUsecs) != 0) {
    *cycleFrame = jack_last_frame_time(client_);
    return HostClock::now();
  }
  int64_t bestGap = INT64_MAX;
  int64_t bestHost = 0, bestJack = 0;
  for (int attempt = 0; attempt < 3 && bestGap > 5; ++attempt) {
    const auto before = static_cast<int64_t>(jack_get_time());
    const auto host = static_cast<int64_t>(HostClock::now());
    const auto after = static_cast<int64_t>(jack_get_time());
    if (after - before < bestGap) {
      bestGap = after - before;
      bestHost = host;
      bestJack = (before + after) / 2;
    }
  }
  return static_cast<HostTime>(bestHost - (bestJack - static_cast<int64_t>(cycleStart)) * 1000);
}

// JACK's cycle times follow its own filter, which wanders by whole
// microseconds per cycle on a busy machine; a steady line over JACK's frame
// counter keeps anchors of different cycles in agreement, and because the
// counter also runs through skipped cycles, an xrun needs no re-anchoring.
HostTime JackBackend::cycleHostTime() noexcept {
  uint32_t frame = 0;
  const HostTime measured = measuredCycleTime(&frame);
  cycleFrame_ = sawFirstCycle_ ? cycleFrame_ + static_cast<uint32_t>(frame - lastCycleFrame_) : frame;
  sawFirstCycle_ = true;
  lastCycleFrame_ = frame;
  return clock_.update(cycleFrame_, measured).value_or(measured);
}

int JackBackend::onProcess(uint32_t frames, void* arg) noexcept {
  auto* self = static_cast<JackBackend*>(arg);
  const HostTime hostTime = self->cycleHostTime();
  for (size_t c = 0; c < self->inPorts_.size(); ++c)
    self->inBuffers_[c] = static_cast<const float*>(jack_port_get_buffer(self->inPorts_[c], frames));
  for (size_t c = 0; c < self->outPorts_.size(); ++c)
    self->outBuffers_[c] = static_cast<float*>(jack_port_get_buffer(self->outPorts_[c], frames));
  if (!self->inBuffers_.empty())
    self->callback_->capture(hostTime, self->inBuffers_.data(), static_cast<uint32_t>(self->inBuffers_.size()), frames);
  if (!self->outBuffers_.empty())
    self->callback_->render(hostTime, self->outBuffers_.data(), static_cast<uint32_t>(self->outBuffers_.size()), frames);
  return 0;
}

int JackBackend::onSampleRate(uint32_t rate, void* arg) noexcept {
  auto* self = static_cast<JackBackend*>(arg);
  // JACK also reports the rate it already runs at when the client activates.
  if (rate != self->startRate_) self->relay_->raise(DeviceEvent::ConfigurationChanged);
  return 0;
}

void JackBackend::onShutdown(int, const char*, void* arg) noexcept {
  auto* self = static_cast<JackBackend*>(arg);
  jack::clientLost();
  self->serverGone_.store(true);
  self->relay_->raise(DeviceEvent::Lost);
}

}  // namespace audio
