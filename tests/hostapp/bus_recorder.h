#pragma once
// A second connection to the test's private session bus that sees the
// notification signals exactly as any other process would, and can post
// them itself.

#include <systemd/sd-bus.h>

#include <chrono>
#include <cstdlib>
#include <deque>
#include <optional>
#include <string>

#include "platform/system_notifications.h"

namespace arbelune::testing {

// Points the session bus at the private test bus; false when the test services are not running.
inline bool useTestBus() {
  const char* address = std::getenv("ARBELUNE_TEST_DBUS_ADDRESS");
  if (!address || !*address) return false;
  setenv("DBUS_SESSION_BUS_ADDRESS", address, 1);
  return true;
}

class BusRecorder {
 public:
  BusRecorder() {
    if (sd_bus_open_user(&bus_) < 0) return;
    sd_bus_match_signal(bus_, nullptr, nullptr, platform::kNotifyObjectPath, platform::kNotifyInterface,
                        platform::kNotifySignal, &BusRecorder::onSignal, this);
  }
  ~BusRecorder() { sd_bus_flush_close_unref(bus_); }
  BusRecorder(const BusRecorder&) = delete;
  BusRecorder& operator=(const BusRecorder&) = delete;

  bool connected() const { return bus_ != nullptr; }

  void post(const std::string& name) {
    sd_bus_emit_signal(bus_, platform::kNotifyObjectPath, platform::kNotifyInterface, platform::kNotifySignal, "s",
                       name.c_str());
    sd_bus_flush(bus_);
  }

  // The next name received; empty if none arrives within a generous bound.
  std::optional<std::string> next() {
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (received_.empty() && std::chrono::steady_clock::now() < giveUp) {
      if (sd_bus_process(bus_, nullptr) > 0) continue;
      sd_bus_wait(bus_, 100000);
    }
    if (received_.empty()) return std::nullopt;
    std::string name = received_.front();
    received_.pop_front();
    return name;
  }

 private:
  static int onSignal(sd_bus_message* message, void* self, sd_bus_error*) {
    const char* name = nullptr;
    if (sd_bus_message_read(message, "s", &name) >= 0) static_cast<BusRecorder*>(self)->received_.emplace_back(name);
    return 0;
  }

  sd_bus* bus_ = nullptr;
  std::deque<std::string> received_;
};

}  // namespace arbelune::testing
