#include "audio/devices/audio_session.h"

#include <utility>

namespace audio {

AudioSession& AudioSession::shared() {
  static AudioSession session;
  return session;
}

AudioSession::~AudioSession() { useDevices(nullptr); }

bool AudioSession::setPreferredIOBufferDuration(double seconds) {
  if (!(seconds > 0)) return false;
  std::lock_guard lock(mutex_);
  ioBufferDuration_ = seconds;
  return true;
}

bool AudioSession::setCategory(SessionCategory category, SessionMode mode, uint32_t options) {
  bool inputChanged = false;
  {
    std::lock_guard lock(mutex_);
    inputChanged = (category_ == SessionCategory::PlayAndRecord) != (category == SessionCategory::PlayAndRecord);
    category_ = category;
    mode_ = mode;
    options_ = options;
  }
  // The route gains or loses its input; observers may read the session.
  if (inputChanged) postRouteChange(RouteChangeReason::CategoryChange);
  return true;
}

bool AudioSession::setActive(bool active, uint32_t) {
  std::lock_guard lock(mutex_);
  active_ = active;
  return true;
}

bool AudioSession::setPreferredInput(std::optional<PortDescription> port) {
  std::shared_ptr<AudioDevices> devices;
  {
    std::lock_guard lock(mutex_);
    preferredInput_ = port;
    devices = devices_;
  }
  if (devices) devices->setPreferredInput(port ? std::optional<std::string>(port->uid) : std::nullopt);
  return true;
}

SessionCategory AudioSession::category() const {
  std::lock_guard lock(mutex_);
  return category_;
}
SessionMode AudioSession::mode() const {
  std::lock_guard lock(mutex_);
  return mode_;
}
uint32_t AudioSession::options() const {
  std::lock_guard lock(mutex_);
  return options_;
}
double AudioSession::preferredIOBufferDuration() const {
  std::lock_guard lock(mutex_);
  return ioBufferDuration_;
}
bool AudioSession::isActive() const {
  std::lock_guard lock(mutex_);
  return active_;
}
std::optional<PortDescription> AudioSession::preferredInput() const {
  std::lock_guard lock(mutex_);
  return preferredInput_;
}

void AudioSession::useDevices(std::shared_ptr<AudioDevices> devices) {
  std::shared_ptr<AudioDevices> previous;
  {
    std::lock_guard lock(mutex_);
    previous = std::exchange(devices_, devices);
  }
  // Clearing waits for a change being delivered, so none arrives after this.
  if (previous && previous != devices) previous->setListener(nullptr);
  if (!devices) return;
  devices->setListener([this](AudioDevices::Change change) { deviceChanged(change); });
  devices->start();
}

std::shared_ptr<AudioDevices> AudioSession::devices() const {
  std::lock_guard lock(mutex_);
  return devices_;
}

AudioRoute AudioSession::currentRoute() const {
  const auto d = devices();
  if (!d) return {};
  AudioRoute route = d->currentRoute();
  if (!wantsInput()) route.inputs.clear();
  return route;
}

std::vector<PortDescription> AudioSession::availableInputs() const {
  const auto d = devices();
  return d ? d->availableInputs() : std::vector<PortDescription>{};
}

double AudioSession::inputLatency() const {
  const auto d = devices();
  return d ? d->latency().inputSec : 0;
}
double AudioSession::outputLatency() const {
  const auto d = devices();
  return d ? d->latency().outputSec : 0;
}
double AudioSession::ioBufferDuration() const {
  const auto d = devices();
  return d ? d->latency().ioBufferSec : 0;
}

void AudioSession::postRouteChange(uint64_t reason) const {
  notifications().post(SessionNotification::RouteChange, {{SessionNotification::RouteChangeReasonKey, reason}}, this);
}

void AudioSession::deviceChanged(AudioDevices::Change change) const {
  using Change = AudioDevices::Change;
  auto& centre = notifications();
  switch (change) {
    case Change::DeviceAdded: postRouteChange(RouteChangeReason::NewDeviceAvailable); return;
    case Change::DeviceRemoved: postRouteChange(RouteChangeReason::OldDeviceUnavailable); return;
    case Change::DefaultChanged: postRouteChange(RouteChangeReason::RouteConfigurationChange); return;
    case Change::InterruptionBegan:
      centre.post(SessionNotification::Interruption, {{SessionNotification::InterruptionTypeKey, InterruptionType::Began}},
                  this);
      return;
    case Change::InterruptionEnded:
      centre.post(SessionNotification::Interruption,
                  {{SessionNotification::InterruptionTypeKey, InterruptionType::Ended},
                   {SessionNotification::InterruptionOptionKey, kInterruptionOptionShouldResume}},
                  this);
      return;
    case Change::ServerReturned: centre.post(SessionNotification::MediaServicesWereReset, {}, this); return;
  }
}

}  // namespace audio
