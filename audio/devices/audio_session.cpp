/*
 * Keeps the category, mode, options, buffer duration and active flag the application asked for,
 * each read and written under one mutex, and answers them back unchanged; apart from a rejected
 * buffer duration, every setter reports success.
 */
#include "audio/devices/audio_session.h"

namespace audio {

AudioSession& AudioSession::shared() {
  // Built once, on the first call; every later call returns the same object.
  static AudioSession session;
  return session;
}

bool AudioSession::setPreferredIOBufferDuration(double seconds) {
  // Written as a negation so that NaN is refused along with zero and negative durations.
  if (!(seconds > 0)) return false;
  std::lock_guard lock(mutex_);
  ioBufferDuration_ = seconds;
  return true;
}

bool AudioSession::setCategory(SessionCategory category, SessionMode mode, uint32_t options) {
  std::lock_guard lock(mutex_);
  category_ = category;
  mode_ = mode;
  options_ = options;
  return true;
}

bool AudioSession::setActive(bool active) {
  std::lock_guard lock(mutex_);
  active_ = active;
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

}  // namespace audio
