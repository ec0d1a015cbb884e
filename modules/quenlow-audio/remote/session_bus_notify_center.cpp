// Registrations on the session bus's system-wide notifications. Their
// handlers arrive on platform::mainQueue(); one for another queue is passed on.

#include <map>
#include <mutex>

#include "modules/quenlow-audio/remote/notify_center.h"
#include "platform/system_notifications.h"

namespace {

class SessionBusNotifyCenter final : public NotifyCenter {
 public:
  uint32_t registerDispatch(const std::string& name, platform::DispatchQueue& queue, std::function<void()> handler,
                            int32_t& token) override {
    // `queue` is captured by reference, so it must outlive the observation. The handler runs
    // inline when already on that queue and is posted to it otherwise.
    auto onQueue = [&queue, handler = std::move(handler)] {
      if (queue.isCurrent()) return handler();
      queue.post(handler);
    };
    const auto observed = platform::SystemNotifications::shared().observe(name, std::move(onQueue));
    // When observing fails, the status is returned before any token is used.
    if (!observed) return kNotifyStatusServerNotFound;
    std::lock_guard lock(mutex_);
    if (next_ == INT32_MAX) return kNotifyStatusFailed;
    // Tokens start at 1 and only increase, so a cancelled token is never handed out again.
    token = ++next_;
    observations_.emplace(token, *observed);
    return kNotifyStatusOk;
  }

  uint32_t cancel(int32_t token) override {
    platform::SystemNotificationToken observed;
    {
      std::lock_guard lock(mutex_);
      const auto it = observations_.find(token);
      if (it == observations_.end()) return kNotifyStatusInvalidToken;
      observed = it->second;
      observations_.erase(it);
    }
    platform::SystemNotifications::shared().cancel(observed);
    return kNotifyStatusOk;
  }

 private:
  std::mutex mutex_;
  int32_t next_ = 0;
  std::map<int32_t, platform::SystemNotificationToken> observations_;
};

}  // namespace

std::shared_ptr<NotifyCenter> makeSessionBusNotifyCenter() {
  // Every caller gets this one centre, so tokens are unique across all its users.
  static const auto center = std::make_shared<SessionBusNotifyCenter>();
  return center;
}
