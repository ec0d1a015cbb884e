/*
 * Makes the first launch in a session the one instance. claim opens the session bus and requests
 * the instance name. If another owner holds it, the URL or an activation is forwarded by method
 * call and claim returns null. Otherwise the winner registers OpenURL and Activate handlers with
 * itself as userdata and starts dispatching. The handlers post the stored request callbacks to the
 * main queue and reply at once.
 */
#include "host/single_instance.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/dispatch.h"
#include "platform/session_bus.h"
#include "platform/system_notifications.h"

namespace arbelune::host {
namespace {

const sd_bus_vtable* applicationVtable(sd_bus_message_handler_t openURL, sd_bus_message_handler_t activate) {
  // Static: sd-bus keeps referring to the table after registration, so it must outlive the call,
  // and the handlers passed on the first call are the ones it keeps.
  static const sd_bus_vtable vtable[] = {
      SD_BUS_VTABLE_START(0),
      SD_BUS_METHOD("OpenURL", "s", "", openURL, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_METHOD("Activate", "", "", activate, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_VTABLE_END,
  };
  return vtable;
}

bool forward(sd_bus* bus, const std::optional<std::string>& url) {
  sd_bus_error error = SD_BUS_ERROR_NULL;
  const int r = url ? sd_bus_call_method(bus, kInstanceBusName, platform::kNotifyObjectPath, kInstanceInterface,
                                         "OpenURL", &error, nullptr, "s", url->c_str())
                    : sd_bus_call_method(bus, kInstanceBusName, platform::kNotifyObjectPath, kInstanceInterface,
                                         "Activate", &error, nullptr, "");
  if (r < 0) std::fprintf(stderr, "arbelune: the running instance did not answer: %s\n", error.message ? error.message : std::strerror(-r));
  sd_bus_error_free(&error);
  return r >= 0;
}

}  // namespace

std::unique_ptr<SingleInstance> SingleInstance::claim(const std::optional<std::string>& url, Requests requests) {
  std::string error;
  auto bus = platform::SessionBus::open(error);
  if (!bus) return std::unique_ptr<SingleInstance>(new SingleInstance(nullptr, std::move(requests)));
  const int r = sd_bus_request_name(bus->get(), kInstanceBusName, 0);
  // Flags 0 asks for no queueing or replacement, so an existing owner yields -EEXIST. If
  // forwarding then fails, r is still negative and this launch runs on its own without serving
  // others.
  if (r == -EEXIST && forward(bus->get(), url)) return nullptr;
  if (r < 0) {
    // Whatever went wrong, this launch still runs; it just serves no later launch.
    return std::unique_ptr<SingleInstance>(new SingleInstance(nullptr, std::move(requests)));
  }
  auto instance = std::unique_ptr<SingleInstance>(new SingleInstance(std::move(bus), std::move(requests)));
  sd_bus_add_object_vtable(instance->bus_->get(), nullptr, platform::kNotifyObjectPath, kInstanceInterface,
                           applicationVtable(&SingleInstance::onOpenURL, &SingleInstance::onActivate), instance.get());
  instance->bus_->startDispatch();
  return instance;
}

SingleInstance::SingleInstance(std::unique_ptr<platform::SessionBus> bus, Requests requests)
    : bus_(std::move(bus)), requests_(std::move(requests)) {}

SingleInstance::~SingleInstance() = default;

int SingleInstance::onOpenURL(sd_bus_message* message, void* self, sd_bus_error*) {
  const char* url = nullptr;
  const int r = sd_bus_message_read(message, "s", &url);
  if (r < 0) return r;
  // The URL is copied into a std::string because the string read from the message points into the
  // message, which is not kept once the handler returns.
  platform::mainQueue().post([open = static_cast<SingleInstance*>(self)->requests_.openURL, url = std::string(url)] { open(url); });
  return sd_bus_reply_method_return(message, "");
}

int SingleInstance::onActivate(sd_bus_message* message, void* self, sd_bus_error*) {
  platform::mainQueue().post(static_cast<SingleInstance*>(self)->requests_.activate);
  return sd_bus_reply_method_return(message, "");
}

}  // namespace arbelune::host
