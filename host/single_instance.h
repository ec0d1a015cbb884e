#pragma once
// One running instance per user session. The first launch owns the bus name
// com.harbenlode.arbelune and serves, at /com/harbenlode/arbelune on the
// interface com.harbenlode.arbelune.Application, OpenURL(s url) and
// Activate(); a later launch hands its URL (or just the activation) to it
// and ends. Without a session bus every launch runs on its own.

#include <systemd/sd-bus.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace platform {
class SessionBus;
}

namespace arbelune::host {

inline constexpr char kInstanceBusName[] = "com.harbenlode.arbelune";
inline constexpr char kInstanceInterface[] = "com.harbenlode.arbelune.Application";

class SingleInstance {
 public:
  struct Requests {
    // Both run on the main queue.
    std::function<void(const std::string& url)> openURL;
    std::function<void()> activate;
  };

  // Null when another instance runs: `url` (or the activation) was forwarded to it.
  // An instance that serves nobody when there is no session bus.
  static std::unique_ptr<SingleInstance> claim(const std::optional<std::string>& url, Requests requests);
  ~SingleInstance();

 private:
  SingleInstance(std::unique_ptr<platform::SessionBus> bus, Requests requests);
  static int onOpenURL(sd_bus_message* message, void* self, sd_bus_error* error);
  static int onActivate(sd_bus_message* message, void* self, sd_bus_error* error);

  std::unique_ptr<platform::SessionBus> bus_;
  Requests requests_;
};

}  // namespace arbelune::host
