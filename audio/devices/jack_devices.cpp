/*
 * Keeps a list of a JACK server's physical devices, grouping physical ports by the client part of
 * their names. All JACK work runs on one serial queue. start posts connect there. JACK's
 * registration and shutdown callbacks only post refresh or serverLost, and retryLater posts
 * connect again after a failure or loss. Each refresh replaces snapshot_ under mutex_, and the
 * query methods read it from other threads. Posted tasks hold a weak pointer, so without an owning
 * shared_ptr, weak_from_this is empty and every task does nothing.
 */
#include "audio/devices/jack_devices.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <utility>

#include "audio/jack_clients.h"

namespace audio {
namespace {

std::string lowercase(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// The port's name and its aliases (ALSA bridges put the card's name there), lowercased.
std::string portLabels(jack_client_t* client, const std::string& name) {
  std::string labels = lowercase(name);
  jack_port_t* port = jack_port_by_name(client, name.c_str());
  if (!port) return labels;
  // Two buffers of the server's longest port-name size, one for each alias a port can carry.
  std::vector<char> a(static_cast<size_t>(jack_port_name_size())), b(a.size());
  char* aliases[2] = {a.data(), b.data()};
  const int count = jack_port_get_aliases(port, aliases);
  for (int i = 0; i < count; ++i) labels += " " + lowercase(aliases[i]);
  return labels;
}

// JACK says nothing of what a device is; its names and aliases sometimes do.
PortType typeFromLabels(const std::string& labels, bool capture) {
  // The checks run in this order, so a label naming both USB and HDMI counts as USB; anything
  // unmatched counts as built in.
  if (labels.find("usb") != std::string::npos) return PortType::USBAudio;
  if (labels.find("hdmi") != std::string::npos) return PortType::HDMI;
  if (labels.find("bluez") != std::string::npos || labels.find("bluetooth") != std::string::npos)
    return capture ? PortType::BluetoothHFP : PortType::BluetoothA2DP;
  return capture ? PortType::BuiltInMic : PortType::BuiltInSpeaker;
}

template <typename Device>
std::vector<PortDescription> describe(const std::vector<Device>& devices) {
  std::vector<PortDescription> out;
  for (const auto& d : devices) out.push_back(d.port);
  return out;
}

template <typename Device>
bool contains(const std::vector<Device>& devices, const PortDescription& port) {
  // Devices are the same when their uids match; no other field is compared.
  return std::any_of(devices.begin(), devices.end(), [&](const Device& d) { return d.port.uid == port.uid; });
}

}  // namespace

JackDevices::JackDevices(std::string serverName, std::shared_ptr<LatencyCell> latency)
    : serverName_(std::move(serverName)),
      latency_(std::move(latency)),
      queue_(platform::makeSerialQueue("arbelune.jack-devices")) {}

JackDevices::~JackDevices() {
  jack::closeClient(client_);
}

void JackDevices::start() {
  queue_->post([weak = weak_from_this()] {
    auto self = weak.lock();
    if (!self || self->started_) return;
    self->started_ = true;
    self->connect();
  });
}

// On the queue: a client that only listens; it has no ports and no process callback.
void JackDevices::connect() {
  client_ = jack::openClient("Arbelune-devices", serverName_, nullptr);
  if (!client_) {
    retryLater();
    return;
  }
  // Both callbacks are set while the client is still inactive, and each receives this as its
  // argument.
  jack_set_port_registration_callback(client_, onPortRegistration, this);
  jack_on_info_shutdown(client_, onShutdown, this);
  if (jack_activate(client_) != 0) {
    jack::closeClient(client_);
    client_ = nullptr;
    retryLater();
    return;
  }
  // A successful connection resets retry_, so a later loss starts from a fresh delay.
  retry_.reset();
  // The first read after connecting fills the snapshot without reporting it. Because exchange
  // clears lost_, ServerReturned is reported once per loss.
  refresh(false);
  if (std::exchange(lost_, false)) report(Change::ServerReturned);
}

void JackDevices::retryLater() {
  queue_->postAfter(retry_.next(), [weak = weak_from_this()] {
    if (auto self = weak.lock()) self->connect();
  });
}

void JackDevices::serverLost() {
  // Already closed by an earlier shutdown notice, or never connected: nothing to do.
  if (!client_) return;
  jack::closeClient(client_);
  client_ = nullptr;
  {
    std::lock_guard lock(mutex_);
    // Readers see no devices while the server is gone; no DeviceRemoved is reported for them.
    snapshot_ = {};
  }
  lost_ = true;
  retryLater();
}

JackDevices::Snapshot JackDevices::readPorts() const {
  Snapshot s;
  for (const bool capture : {false, true}) {
    auto& devices = capture ? s.inputs : s.outputs;
    // Playback ports are the server's physical inputs and capture ports its physical outputs. For
    // example, "system:capture_1" and "system:capture_2" make one input device "system" holding
    // both names, typed by the labels of its first port.
    for (const std::string& name : jack::physicalPorts(client_, capture ? JackPortIsOutput : JackPortIsInput)) {
      const std::string owner = jack::clientOfPort(name);
      auto found = std::find_if(devices.begin(), devices.end(), [&](const Device& d) { return d.port.uid == owner; });
      if (found == devices.end()) {
        devices.push_back({{owner, typeFromLabels(portLabels(client_, name), capture), owner}, {}});
        found = devices.end() - 1;
      }
      found->ports.push_back(name);
    }
  }
  return s;
}

// On the queue. JACK tells of every port; only devices that came or went are news.
void JackDevices::refresh(bool reportChanges) {
  if (!client_) return;
  Snapshot next = readPorts();
  bool added = false, removed = false;
  {
    std::lock_guard lock(mutex_);
    for (const auto* list : {&next.outputs, &next.inputs}) {
      const auto& before = list == &next.outputs ? snapshot_.outputs : snapshot_.inputs;
      // A device in next but not before counts as added, one before but not in next as removed; a
      // port change within a client that is already known is neither.
      for (const auto& d : *list) added |= !contains(before, d.port);
      for (const auto& d : before) removed |= !contains(*list, d.port);
    }
    snapshot_ = std::move(next);
  }
  if (!reportChanges) return;
  // A removal is reported before an addition, so a device replaced by another yields
  // DeviceRemoved, then DeviceAdded.
  if (removed) report(Change::DeviceRemoved);
  if (added) report(Change::DeviceAdded);
}

void JackDevices::onPortRegistration(jack_port_id_t, int, void* arg) {
  // A JACK thread: no server calls here, only a hop to the queue.
  const jack::CallbackScope scope;
  // The port id and the registered or unregistered flag are ignored; any change leads to a full
  // reread on the queue.
  auto* self = static_cast<JackDevices*>(arg);
  self->queue_->post([weak = self->weak_from_this()] {
    if (auto s = weak.lock()) s->refresh(true);
  });
}

void JackDevices::onShutdown(jack_status_t, const char*, void* arg) {
  const jack::CallbackScope scope;
  jack::clientLost();
  auto* self = static_cast<JackDevices*>(arg);
  // The client is closed later on the queue, after this callback has returned to libjack.
  self->queue_->post([weak = self->weak_from_this()] {
    if (auto s = weak.lock()) s->serverLost();
  });
}

AudioRoute JackDevices::currentRoute() const {
  const auto preferred = choice_.uid();
  std::lock_guard lock(mutex_);
  AudioRoute route;
  route.outputs = describe(snapshot_.outputs);
  const auto chosen = std::find_if(snapshot_.inputs.begin(), snapshot_.inputs.end(),
                                   [&](const Device& d) { return d.port.uid == preferred; });
  // At most one input: the preferred device when present, else the first in server order, else
  // none.
  if (chosen != snapshot_.inputs.end()) {
    route.inputs.push_back(chosen->port);
  } else if (!snapshot_.inputs.empty()) {
    route.inputs.push_back(snapshot_.inputs.front().port);
  }
  return route;
}

std::vector<PortDescription> JackDevices::availableInputs() const {
  std::lock_guard lock(mutex_);
  return describe(snapshot_.inputs);
}

void JackDevices::setPreferredInput(std::optional<std::string> uid) { choice_.set(std::move(uid)); }

void JackDevices::setInputChoiceHandler(std::function<void()> handler) { choice_.setHandler(std::move(handler)); }

std::vector<std::string> JackDevices::capturePortsToUse(jack_client_t* client) const {
  const auto preferred = choice_.uid();
  {
    std::lock_guard lock(mutex_);
    for (const auto& d : snapshot_.inputs) {
      if (d.port.uid == preferred) return d.ports;
    }
  }
  // When no device matches the choice, every physical capture port is used, asked of the caller's
  // client rather than taken from the snapshot.
  return jack::physicalPorts(client, JackPortIsOutput);
}

}  // namespace audio
