#pragma once
// Whether the application may use the audio input. Plain Linux has no
// per-application microphone permission, so the provider hosts use always
// grants; tests hand in providers that refuse or answer later.

#include <functional>
#include <memory>

class RecordPermission {
 public:
  enum class State { Granted, Denied, Undetermined };
  virtual ~RecordPermission() = default;
  // Read afresh at every use: the user may change it while the application runs.
  virtual State current() = 0;
  // Asks the user; the answer arrives once, on whatever thread the provider answers on.
  virtual void request(std::function<void(bool)> answer) = 0;
};

std::shared_ptr<RecordPermission> makeGrantedRecordPermission();
