#pragma once
// Carries device events raised on server threads (JACK's notification or
// process thread, the Pulse mainloop) to a thread of its own, so that the
// event handler may block, stop the backend or take locks without stalling
// the server. raise() is lock-free and may be called from any thread.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

#include "audio/devices/device_backend.h"

namespace audio {

class BackendEventRelay {
 public:
  explicit BackendEventRelay(std::function<void(DeviceEvent)> deliver);
  ~BackendEventRelay();  // drops events not yet delivered
  BackendEventRelay(const BackendEventRelay&) = delete;
  BackendEventRelay& operator=(const BackendEventRelay&) = delete;

  void raise(DeviceEvent event) noexcept;
  // Forgets events raised but not yet delivered (a stream that was stopped on purpose).
  void discardPending() noexcept;

 private:
  struct State {
    std::atomic<uint32_t> pending{0};  // one bit per DeviceEvent, plus the quit bit
    std::function<void(DeviceEvent)> deliver;
  };
  static void run(const std::shared_ptr<State>& state);

  std::shared_ptr<State> state_;
  std::thread thread_;
};

}  // namespace audio
