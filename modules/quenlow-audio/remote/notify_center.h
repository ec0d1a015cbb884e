#pragma once
// System-wide notifications by name, as the remote commands observe them:
// each registration answers a status and a token, and its handler runs on
// the queue it names.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/dispatch.h"

// Registration statuses.
inline constexpr uint32_t kNotifyStatusOk = 0;
inline constexpr uint32_t kNotifyStatusInvalidToken = 2;
inline constexpr uint32_t kNotifyStatusServerNotFound = 9;  // no session bus
inline constexpr uint32_t kNotifyStatusFailed = 1000000;

class NotifyCenter {
 public:
  virtual ~NotifyCenter() = default;
  // kNotifyStatusOk and `token` set, or another status. `handler` runs on
  // `queue` once per post of `name`, until the token is cancelled.
  virtual uint32_t registerDispatch(const std::string& name, platform::DispatchQueue& queue,
                                    std::function<void()> handler, int32_t& token) = 0;
  virtual uint32_t cancel(int32_t token) = 0;
};

// Over the user's session bus (platform::SystemNotifications::shared()).
std::shared_ptr<NotifyCenter> makeSessionBusNotifyCenter();
