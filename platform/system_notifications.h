#pragma once
// System-wide notifications by name: any process of the user's session may
// post one, and every observer of that name in any process receives it. Each
// post is one D-Bus signal on the user's session bus:
//
//   path      /com/harbenlode/arbelune
//   interface com.harbenlode.arbelune.Notify
//   signal    Posted(s name)
//
// so `gdbus emit --session --object-path /com/harbenlode/arbelune
// --signal com.harbenlode.arbelune.Notify.Posted NAME` posts from a shell.
// Nobody listening is not an error. Without a session bus, posting does
// nothing and observing fails; either says so once in the system log.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

inline constexpr char kNotifyObjectPath[] = "/com/harbenlode/arbelune";
inline constexpr char kNotifyInterface[] = "com.harbenlode.arbelune.Notify";
inline constexpr char kNotifySignal[] = "Posted";

enum class SystemNotificationToken : uint64_t {};

class SystemNotifications {
 public:
  // The process-wide instance; tests construct their own.
  static SystemNotifications& shared();

  SystemNotifications();
  ~SystemNotifications();
  SystemNotifications(const SystemNotifications&) = delete;
  SystemNotifications& operator=(const SystemNotifications&) = delete;

  // Any thread; returns once the signal has been handed to the bus.
  void post(std::string_view name);
  // The handler runs on platform::mainQueue() once per received post of
  // `name`, from this process or any other. Empty when there is no session
  // bus. Posts sent after this returns are received.
  std::optional<SystemNotificationToken> observe(std::string name, std::function<void()> handler);
  // Once this returns on the main queue the handler never runs again; from
  // another thread, a call already under way finishes.
  void cancel(SystemNotificationToken token);

 private:
  class Poster;
  class Listener;
  std::unique_ptr<Poster> poster_;
  std::unique_ptr<Listener> listener_;
};

}  // namespace platform
