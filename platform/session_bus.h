#pragma once
// One connection to the user's own D-Bus session bus (never the system bus:
// commands between processes stay inside the user's session), with an
// optional thread that dispatches what arrives on it.

#include <systemd/sd-bus.h>

#include <memory>
#include <string>
#include <thread>

namespace platform {

class SessionBus {
 public:
  // The bus named by DBUS_SESSION_BUS_ADDRESS, else $XDG_RUNTIME_DIR/bus.
  // Null with `error` set when there is none.
  static std::unique_ptr<SessionBus> open(std::string& error);
  ~SessionBus();  // stops the dispatch thread, then closes the connection
  SessionBus(const SessionBus&) = delete;
  SessionBus& operator=(const SessionBus&) = delete;

  // Before startDispatch() any thread may use it (one at a time); afterwards
  // only the callbacks that run on the dispatch thread.
  sd_bus* get() const { return bus_; }
  void startDispatch();

 private:
  SessionBus(sd_bus* bus, int wakeFd) : bus_(bus), wakeFd_(wakeFd) {}
  void dispatchLoop();

  sd_bus* const bus_;
  const int wakeFd_;  // an eventfd that ends the dispatch loop
  std::thread thread_;
};

}  // namespace platform
