#include "audio/devices/backend_event_relay.h"

namespace audio {
namespace {

constexpr uint32_t kQuitBit = 1u << 31;

constexpr uint32_t bitFor(DeviceEvent event) noexcept { return 1u << static_cast<uint32_t>(event); }

}  // namespace

BackendEventRelay::BackendEventRelay(std::function<void(DeviceEvent)> deliver)
    : state_(std::make_shared<State>()) {
  state_->deliver = std::move(deliver);
  thread_ = std::thread(run, state_);
}

BackendEventRelay::~BackendEventRelay() {
  state_->pending.store(kQuitBit, std::memory_order_release);
  state_->pending.notify_one();
  // A handler that destroys its backend runs on the relay thread itself; the
  // thread owns a reference to the state, so it can finish on its own.
  if (thread_.get_id() == std::this_thread::get_id()) {
    thread_.detach();
  } else {
    thread_.join();
  }
}

void BackendEventRelay::raise(DeviceEvent event) noexcept {
  state_->pending.fetch_or(bitFor(event), std::memory_order_acq_rel);
  state_->pending.notify_one();
}

void BackendEventRelay::discardPending() noexcept {
  state_->pending.fetch_and(kQuitBit, std::memory_order_acq_rel);
}

void BackendEventRelay::run(const std::shared_ptr<State>& state) {
  for (;;) {
    state->pending.wait(0, std::memory_order_acquire);
    const uint32_t events = state->pending.exchange(0, std::memory_order_acq_rel);
    if (events & kQuitBit) return;
    for (DeviceEvent event : {DeviceEvent::Lost, DeviceEvent::ConfigurationChanged}) {
      if (events & bitFor(event)) state->deliver(event);
    }
  }
}

}  // namespace audio
