#include "audio/devices/jack_backend.h"

#include <jack/jack.h>

#include <algorithm>

#include "audio/devices/backend_event_relay.h"
#include "audio/devices/jack_devices.h"
#include "audio/jack_clients.h"

namespace audio {

using platform::HostClock;

namespace {

// The latency in frames of the port so named, in one direction; 0 for none.
uint32_t portLatency(jack_client_t* client, const char* name, jack_latency_callback_mode_t mode) {
  jack_port_t* port = jack_port_by_name(client, name);
  if (!port) return 0;
  jack_latency_range_t range{};
  jack_port_get_latency_range(port, mode, &range);
  return range.max;
}

// The largest of the physical ports'.
uint32_t maxPortLatency(jack_client_t* client, const std::vector<std::string>& names, jack_latency_callback_mode_t mode) {
  uint32_t latency = 0;
  for (const std::string& name : names) latency = std::max(latency, portLatency(client, name.c_str(), mode));
  return latency;
}

std::vector<std::string> fullNames(const std::vector<jack_port_t*>& ports) {
  std::vector<std::string> names;
  for (jack_port_t* port : ports) names.emplace_back(jack_port_name(port));
  return names;
}

// The latency the server gives a port of ours: the largest of the ports it
// is connected to, in its direction. Read from those ports, whose figures
// their owners set, a stream just wired has its figure at once, before the
// server's latency callback has reached us. The port is ours, so asking for
// its connections is allowed inside that callback too.
uint32_t connectedLatency(jack_client_t* client, jack_port_t* port, jack_latency_callback_mode_t mode) {
  uint32_t latency = 0;
  if (const char** connected = jack_port_get_connections(port)) {
    for (const char** name = connected; *name; ++name) latency = std::max(latency, portLatency(client, *name, mode));
    jack_free(connected);
  }
  return latency;
}

}  // namespace

JackBackend::JackBackend(JackOptions options)
    : options_(std::move(options)),
      relay_(std::make_unique<BackendEventRelay>([this](DeviceEvent event) {
        if (event == DeviceEvent::Lost) closeAfterLoss();
        notify(event);
      })),
      latency_(std::make_shared<LatencyCell>()),
      devices_(std::make_shared<JackDevices>(options_.serverName, latency_)) {
  // The session changes the choice on the owner's queue, as it starts and stops us.
  devices_->setInputChoiceHandler([this] { reconnectInputs(); });
}

JackBackend::~JackBackend() {
  stop();
  devices_->setInputChoiceHandler(nullptr);
}

jack_client_t* JackBackend::openClient(std::string* error) const {
  return jack::openClient(options_.clientName, options_.serverName, error);
}

std::shared_ptr<AudioDevices> JackBackend::devices() { return devices_; }

DeviceInfo JackBackend::probe() {
  DeviceInfo info;
  info.backend = name();
  // A running stream already holds a client; otherwise open one briefly.
  jack_client_t* client = client_ ? client_ : openClient(nullptr);
  if (!client) return info;
  info.available = true;
  info.sampleRate = jack_get_sample_rate(client);
  info.bufferFrames = jack_get_buffer_size(client);
  const auto playback = jack::physicalPorts(client, JackPortIsInput);
  const auto capture = jack::physicalPorts(client, JackPortIsOutput);
  info.outputChannels = static_cast<uint32_t>(playback.size());
  info.inputChannels = static_cast<uint32_t>(capture.size());
  info.outputLatencySec = maxPortLatency(client, playback, JackPlaybackLatency) / info.sampleRate;
  info.inputLatencySec = maxPortLatency(client, capture, JackCaptureLatency) / info.sampleRate;
  // Until a stream runs, the session reports what the physical ports promise.
  if (client != client_) {
    latency_->store({info.inputLatencySec, info.outputLatencySec, info.bufferFrames / info.sampleRate});
    jack::closeClient(client);
  }
  return info;
}

bool JackBackend::start(const StreamConfig& config, DeviceCallback& callback, std::string* error) {
  std::lock_guard lock(lifecycle_);
  stopLocked();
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
  jack_set_latency_callback(client_, onLatency, this);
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
  publishLatency();
  // Until now the input ports heard nothing, and the stream's latency was
  // not known: the input begins here.
  inputWired_.store(true, std::memory_order_release);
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
  const auto playback = jack::physicalPorts(client_, JackPortIsInput);
  for (size_t i = 0; i < outPorts_.size() && i < playback.size(); ++i)
    jack_connect(client_, jack_port_name(outPorts_[i]), playback[i].c_str());
  connectInputs();
}

// The chosen input's capture ports, else the physical ones, one per input port.
void JackBackend::connectInputs() const {
  const auto capture = devices_->capturePortsToUse(client_);
  for (size_t i = 0; i < inPorts_.size() && i < capture.size(); ++i)
    jack_connect(client_, capture[i].c_str(), jack_port_name(inPorts_[i]));
}

void JackBackend::reconnectInputs() {
  std::lock_guard lock(lifecycle_);
  if (!client_ || !options_.connectPhysicalPorts || serverGone_.load()) return;
  for (jack_port_t* port : inPorts_) jack_port_disconnect(client_, port);
  connectInputs();
}

// Our ports' latencies take in the whole chain to the physical ports: the
// figures the server itself gives for this stream.
void JackBackend::publishLatency() noexcept {
  const double rate = startRate_ > 0 ? startRate_ : 48000;
  const auto worst = [this](const std::vector<jack_port_t*>& ports, jack_latency_callback_mode_t mode) {
    uint32_t frames = 0;
    for (jack_port_t* port : ports) frames = std::max(frames, connectedLatency(client_, port, mode));
    return frames;
  };
  latency_->store({worst(inPorts_, JackCaptureLatency) / rate, worst(outPorts_, JackPlaybackLatency) / rate,
                   jack_get_buffer_size(client_) / rate});
}

void JackBackend::stop() {
  std::lock_guard lock(lifecycle_);
  stopLocked();
}

// On the relay's thread. libjack cannot serve a new client in this process
// (nor close an old one safely) while a client of a server that died stays
// open, so the dead client goes at once, before the server can return; the
// owner's stop() or start() then finds nothing to close.
void JackBackend::closeAfterLoss() {
  std::lock_guard lock(lifecycle_);
  if (serverGone_.load()) stopLocked();
}

void JackBackend::stopLocked() {
  if (!client_) return;
  inputWired_.store(false, std::memory_order_release);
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

int JackBackend::onProcess(uint32_t frames, void* arg) {
  const jack::ProcessScope scope;
  auto* self = static_cast<JackBackend*>(arg);
  const HostTime hostTime = self->cycleHostTime();
  for (size_t c = 0; c < self->inPorts_.size(); ++c)
    self->inBuffers_[c] = static_cast<const float*>(jack_port_get_buffer(self->inPorts_[c], frames));
  for (size_t c = 0; c < self->outPorts_.size(); ++c)
    self->outBuffers_[c] = static_cast<float*>(jack_port_get_buffer(self->outPorts_[c], frames));
  // The cycle's output first: its input then carries the same cycle time,
  // which places each input frame on the very engine frame rendered with it.
  if (!self->outBuffers_.empty())
    self->callback_->render(hostTime, self->outBuffers_.data(), static_cast<uint32_t>(self->outBuffers_.size()), frames);
  if (!self->inBuffers_.empty() && self->inputWired_.load(std::memory_order_acquire))
    self->callback_->capture(hostTime, self->inBuffers_.data(), static_cast<uint32_t>(self->inBuffers_.size()), frames);
  return 0;
}

int JackBackend::onSampleRate(uint32_t rate, void* arg) {
  const jack::CallbackScope scope;
  auto* self = static_cast<JackBackend*>(arg);
  // JACK also reports the rate it already runs at when the client activates.
  if (rate != self->startRate_) self->relay_->raise(DeviceEvent::ConfigurationChanged);
  return 0;
}

// On JACK's notification thread, after the server recomputed latencies
// (connections, buffer size); the ports are read, never written, here.
void JackBackend::onLatency(jack_latency_callback_mode_t, void* arg) {
  const jack::CallbackScope scope;
  static_cast<JackBackend*>(arg)->publishLatency();
}

void JackBackend::onShutdown(int, const char*, void* arg) {
  const jack::CallbackScope scope;
  auto* self = static_cast<JackBackend*>(arg);
  jack::clientLost();
  self->serverGone_.store(true);
  self->relay_->raise(DeviceEvent::Lost);
}

}  // namespace audio
