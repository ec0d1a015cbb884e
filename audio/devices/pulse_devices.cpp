/*
 * Tracks the server's sinks and sources for the session. On a private serial queue it connects,
 * subscribes to sink, source and server events, and rebuilds a snapshot of devices and defaults
 * after each one, reporting what kind of change it found. Pulse callbacks only post to that queue
 * with a weak pointer, so work for a destroyed object is skipped. The snapshot is read from other
 * threads under the mutex. A lost server clears the snapshot and schedules reconnection after the
 * delay retry_ gives; coming back reports the server's return.
 */
#include "audio/devices/pulse_devices.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "audio/devices/pulse_connection.h"

namespace audio {
namespace {

// Substring match, so any protocol name containing the part counts.
bool has(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

// LE protocols are checked first. Any source that does not name an LE protocol is HFP, so A2DP is
// only ever returned for a sink.
PortType bluetoothType(const std::string& protocol, bool isSource) {
  if (has(protocol, "bap") || has(protocol, "le_audio")) return PortType::BluetoothLE;
  if (has(protocol, "headset") || has(protocol, "hfp") || has(protocol, "hsp") || isSource)
    return PortType::BluetoothHFP;
  return PortType::BluetoothA2DP;
}

// A missing proplist or key gives an empty string, so the comparisons in pulsePortType simply fail
// for it.
std::string property(const pa_proplist* p, const char* key) {
  const char* v = p ? pa_proplist_gets(p, key) : nullptr;
  return v ? v : "";
}

template <typename Info>
PulseDeviceTraits traitsOf(const Info& info, bool isSource) {
  PulseDeviceTraits t;
  t.isSource = isSource;
  // Left empty when the device has no active port; pulsePortType then decides from the properties
  // alone.
  if (info.active_port) t.activePortType = static_cast<int>(info.active_port->type);
  t.bus = property(info.proplist, PA_PROP_DEVICE_BUS);
  t.formFactor = property(info.proplist, PA_PROP_DEVICE_FORM_FACTOR);
  t.bluetoothProtocol = property(info.proplist, "bluetooth.protocol");
  return t;
}

template <typename Device>
bool containsUid(const std::vector<Device>& devices, const std::string& uid) {
  return std::any_of(devices.begin(), devices.end(), [&](const Device& d) { return d.port.uid == uid; });
}

template <typename Device>
const Device* findUid(const std::vector<Device>& devices, const std::string& uid) {
  const auto it = std::find_if(devices.begin(), devices.end(), [&](const Device& d) { return d.port.uid == uid; });
  return it == devices.end() ? nullptr : &*it;
}

}  // namespace

// The active port's type wins when it is one of the listed cases; any other type falls through to
// bus and form factor. A device with neither is Other. For example, a MIC port on bus "usb" maps
// to USBAudio, and one with no bus maps to BuiltInMic.
PortType pulsePortType(const PulseDeviceTraits& t) {
  if (t.activePortType) {
    switch (*t.activePortType) {
      case PA_DEVICE_PORT_TYPE_SPEAKER: return PortType::BuiltInSpeaker;
      case PA_DEVICE_PORT_TYPE_HEADPHONES: return PortType::Headphones;
      case PA_DEVICE_PORT_TYPE_LINE: return t.isSource ? PortType::LineIn : PortType::LineOut;
      case PA_DEVICE_PORT_TYPE_MIC: return t.bus == "usb" ? PortType::USBAudio : PortType::BuiltInMic;
      case PA_DEVICE_PORT_TYPE_HEADSET: return PortType::HeadsetMic;
      case PA_DEVICE_PORT_TYPE_HANDSET: return PortType::HeadsetMic;
      case PA_DEVICE_PORT_TYPE_HDMI: return PortType::HDMI;
      case PA_DEVICE_PORT_TYPE_USB: return PortType::USBAudio;
      case PA_DEVICE_PORT_TYPE_BLUETOOTH: return bluetoothType(t.bluetoothProtocol, t.isSource);
      case PA_DEVICE_PORT_TYPE_CAR: return PortType::CarAudio;
      default: break;
    }
  }
  if (t.bus == "bluetooth") return bluetoothType(t.bluetoothProtocol, t.isSource);
  if (t.bus == "usb") return PortType::USBAudio;
  if (t.formFactor == "headphone") return PortType::Headphones;
  if (t.formFactor == "headset") return t.isSource ? PortType::HeadsetMic : PortType::Headphones;
  if (t.formFactor == "hdmi" || t.formFactor == "tv") return PortType::HDMI;
  if (t.formFactor == "car") return PortType::CarAudio;
  if (t.formFactor == "internal" || t.formFactor == "speaker" || t.formFactor == "microphone")
    return t.isSource ? PortType::BuiltInMic : PortType::BuiltInSpeaker;
  return PortType::Other;
}

PulseDevices::PulseDevices(std::string serverName, std::string appName, std::string configuredSource,
                           std::shared_ptr<LatencyCell> latency)
    : serverName_(std::move(serverName)),
      appName_(std::move(appName)),
      configuredSource_(std::move(configuredSource)),
      latency_(std::move(latency)),
      queue_(platform::makeSerialQueue("arbelune.pulse-devices")) {}

PulseDevices::~PulseDevices() = default;

void PulseDevices::start() {
  queue_->post([weak = weak_from_this()] {
    auto self = weak.lock();
    // Checked on the queue, so repeated calls to start connect only once.
    if (!self || self->started_) return;
    self->started_ = true;
    self->connect();
  });
}

// On the queue.
void PulseDevices::connect() {
  auto connection = std::make_unique<PulseConnection>();
  const auto weak = weak_from_this();
  // onLost runs on the mainloop thread and only posts serverLost to the queue, because serverLost
  // resets the connection, which joins that very thread.
  const bool ok = connection->connect(
      serverName_, appName_,
      [queue = queue_, weak] {
        queue->post([weak] {
          if (auto self = weak.lock()) self->serverLost();
        });
      },
      nullptr);
  if (!ok) {
    // The failed connection is destroyed when this returns, and another attempt is scheduled.
    retryLater();
    return;
  }
  {
    PulseConnection::Lock lock(*connection);
    // Installed before subscribing so no event is missed. Every event leads to a full refresh, not
    // an update by index.
    pa_context_set_subscribe_callback(
        connection->context(),
        [](pa_context*, pa_subscription_event_type_t, uint32_t, void* arg) {
          // The mainloop thread: only a hop to the queue.
          auto* self = static_cast<PulseDevices*>(arg);
          self->queue_->post([weak = self->weak_from_this()] {
            if (auto s = weak.lock()) s->refresh(true);
          });
        },
        this);
    connection->finish(pa_context_subscribe(
        connection->context(),
        static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SOURCE |
                                            PA_SUBSCRIPTION_MASK_SERVER),
        [](pa_context*, int, void* c) { static_cast<PulseConnection*>(c)->signal(); }, connection.get()));
  }
  // Stored only once subscribed, so refresh and serverLost see either no connection or a
  // subscribed one.
  connection_ = std::move(connection);
  retry_.reset();
  // Nothing is reported here. After a loss the snapshot is empty, so every device would look
  // added; the reconnect is reported as ServerReturned instead.
  refresh(false);
  // Cleared as it is read, so ServerReturned is reported once per loss and never on the first
  // connection.
  if (std::exchange(lost_, false)) report(Change::ServerReturned);
}

void PulseDevices::retryLater() {
  queue_->postAfter(retry_.next(), [weak = weak_from_this()] {
    if (auto self = weak.lock()) self->connect();
  });
}

void PulseDevices::serverLost() {
  // A loss already handled, with reconnection pending, ends here.
  if (!connection_) return;
  connection_.reset();  // joins its mainloop thread
  {
    std::lock_guard lock(mutex_);
    // Cleared so currentRoute and availableInputs show no devices while the server is away.
    snapshot_ = {};
  }
  lost_ = true;
  retryLater();
}

// Runs three operations in turn under the lock. The list callbacks signal only at the end of the
// list (eol != 0), so each finish returns after the whole list has arrived. connection_ must be
// set.
PulseDevices::Snapshot PulseDevices::query() {
  struct Query {
    Snapshot snapshot;
    PulseConnection* connection;
  } q{{}, connection_.get()};
  PulseConnection::Lock lock(*connection_);
  pa_context* c = connection_->context();
  connection_->finish(pa_context_get_server_info(
      c,
      [](pa_context*, const pa_server_info* info, void* arg) {
        auto* q = static_cast<Query*>(arg);
        if (info && info->default_sink_name) q->snapshot.defaultSink = info->default_sink_name;
        if (info && info->default_source_name) q->snapshot.defaultSource = info->default_source_name;
        q->connection->signal();
      },
      &q));
  connection_->finish(pa_context_get_sink_info_list(
      c,
      [](pa_context*, const pa_sink_info* info, int eol, void* arg) {
        auto* q = static_cast<Query*>(arg);
        if (eol == 0 && info) {
          // The description falls back to the name. The name is the uid that matching, routes and
          // stream targets all use.
          q->snapshot.sinks.push_back({{info->description ? info->description : info->name,
                                        pulsePortType(traitsOf(*info, false)), info->name},
                                       false});
        }
        if (eol != 0) q->connection->signal();
      },
      &q));
  connection_->finish(pa_context_get_source_info_list(
      c,
      [](pa_context*, const pa_source_info* info, int eol, void* arg) {
        auto* q = static_cast<Query*>(arg);
        if (eol == 0 && info) {
          // Monitor sources stay in the snapshot but are flagged and typed Other. They are left
          // out of availableInputs and of change detection.
          const bool monitor = info->monitor_of_sink != PA_INVALID_INDEX;
          q->snapshot.sources.push_back({{info->description ? info->description : info->name,
                                          monitor ? PortType::Other : pulsePortType(traitsOf(*info, true)), info->name},
                                         monitor});
        }
        if (eol != 0) q->connection->signal();
      },
      &q));
  return q.snapshot;
}

// On the queue, after any event. Devices that came or went are news; so is
// a route that changed without them (a new default, a plugged jack).
void PulseDevices::refresh(bool reportChanges) {
  if (!connection_) return;
  Snapshot next = query();
  bool added = false, removed = false, routeChanged = false;
  {
    std::lock_guard lock(mutex_);
    const auto devices = [](const Snapshot& s) {
      std::vector<Device> all = s.sinks;
      for (const auto& d : s.sources) {
        if (!d.monitor) all.push_back(d);
      }
      return all;
    };
    const auto before = devices(snapshot_), after = devices(next);
    // Compared by uid only, so a device whose description changes is not counted as added or
    // removed.
    for (const auto& d : after) added |= !containsUid(before, d.port.uid);
    for (const auto& d : before) removed |= !containsUid(after, d.port.uid);
    routeChanged = routeOf(snapshot_) != routeOf(next);
    snapshot_ = std::move(next);
  }
  if (!reportChanges) return;
  if (removed) report(Change::DeviceRemoved);
  if (added) report(Change::DeviceAdded);
  // A route change is reported on its own only when no device came or went. For example, switching
  // the default between two existing sinks gives only DefaultChanged.
  if (!added && !removed && routeChanged) report(Change::DefaultChanged);
}

AudioRoute PulseDevices::routeOf(const Snapshot& s) const {
  AudioRoute route;
  if (const Device* sink = findUid(s.sinks, s.defaultSink)) route.outputs.push_back(sink->port);
  // An empty choice means the server's default source.
  const std::string wanted = chosenSource(s);
  const Device* source = findUid(s.sources, wanted.empty() ? s.defaultSource : wanted);
  if (source) route.inputs.push_back(source->port);
  return route;
}

AudioRoute PulseDevices::currentRoute() const {
  std::lock_guard lock(mutex_);
  return routeOf(snapshot_);
}

std::vector<PortDescription> PulseDevices::availableInputs() const {
  std::lock_guard lock(mutex_);
  std::vector<PortDescription> inputs;
  for (const auto& d : snapshot_.sources) {
    if (!d.monitor) inputs.push_back(d.port);
  }
  return inputs;
}

void PulseDevices::setPreferredInput(std::optional<std::string> uid) { choice_.set(std::move(uid)); }

void PulseDevices::setInputChoiceHandler(std::function<void()> handler) { choice_.setHandler(std::move(handler)); }

std::string PulseDevices::chosenSource(const Snapshot& s) const {
  const auto preferred = choice_.uid();
  // A preferred uid counts only while the snapshot holds it. Otherwise the configured source is
  // used, and that may be empty.
  if (preferred && findUid(s.sources, *preferred)) return *preferred;
  return configuredSource_;
}

std::string PulseDevices::sourceToUse() const {
  std::lock_guard lock(mutex_);
  return chosenSource(snapshot_);
}

void PulseDevices::streamInterrupted(bool began) {
  // Reached from stream callbacks on the backend's mainloop thread; posting keeps every report on
  // the queue.
  queue_->post([weak = weak_from_this(), began] {
    if (auto self = weak.lock()) self->report(began ? Change::InterruptionBegan : Change::InterruptionEnded);
  });
}

}  // namespace audio
