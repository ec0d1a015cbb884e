#include "platform/system_notifications.h"

#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/dispatch.h"
#include "platform/session_bus.h"
#include "platform/system_log.h"

namespace platform {
namespace {

// Several failures in a row would otherwise flood the log with one line per command.
class OnceLog {
 public:
  void report(const std::string& message) {
    if (!reported_.exchange(true)) logSystem(message);
  }

 private:
  std::atomic<bool> reported_{false};
};

}  // namespace

// Posting has its own connection, so that a post never waits for the
// dispatch thread and works in processes that observe nothing.
class SystemNotifications::Poster {
 public:
  void post(std::string_view name) {
    std::lock_guard lock(mutex_);
    if (!bus_) {
      std::string error;
      bus_ = SessionBus::open(error);
      if (!bus_) {
        log_.report("system-wide notifications: no session bus (" + error + "); posting does nothing");
        return;
      }
    }
    const std::string text(name);
    int r = sd_bus_emit_signal(bus_->get(), kNotifyObjectPath, kNotifyInterface, kNotifySignal, "s", text.c_str());
    if (r >= 0) r = sd_bus_flush(bus_->get());
    if (r < 0) {
      log_.report("system-wide notifications: posting \"" + text + "\" failed: " + std::strerror(-r));
      bus_.reset();  // a lost connection is opened again at the next post
    }
  }

 private:
  std::mutex mutex_;
  std::unique_ptr<SessionBus> bus_;
  OnceLog log_;
};

class SystemNotifications::Listener {
 public:
  ~Listener() {
    std::lock_guard lock(openMutex_);
    bus_.reset();  // joins the dispatch thread before the registry goes
  }

  std::optional<SystemNotificationToken> observe(std::string name, std::function<void()> handler) {
    if (!ensureOpen()) return std::nullopt;
    std::lock_guard lock(registry_->mutex);
    const auto token = SystemNotificationToken{registry_->next++};
    registry_->handlers.emplace(token, Entry{std::move(name), std::make_shared<std::function<void()>>(std::move(handler))});
    return token;
  }

  void cancel(SystemNotificationToken token) {
    std::shared_ptr<std::function<void()>> removed;  // destroyed unlocked: it may own anything
    std::lock_guard lock(registry_->mutex);
    if (auto it = registry_->handlers.find(token); it != registry_->handlers.end()) {
      removed = std::move(it->second.handler);
      registry_->handlers.erase(it);
    }
  }

 private:
  struct Entry {
    std::string name;
    std::shared_ptr<std::function<void()>> handler;
  };
  // Shared with work already posted to the main queue, which may run after the listener is gone.
  struct Registry {
    std::mutex mutex;
    std::map<SystemNotificationToken, Entry> handlers;
    uint64_t next = 1;
  };

  bool ensureOpen() {
    std::lock_guard lock(openMutex_);
    if (bus_) return true;
    std::string error;
    auto bus = SessionBus::open(error);
    // One match for the whole interface, added before any observe() returns,
    // so a post made after observe() is never missed.
    int r = bus ? sd_bus_match_signal(bus->get(), nullptr, nullptr, kNotifyObjectPath, kNotifyInterface,
                                      kNotifySignal, &Listener::onSignal, this)
                : 0;
    if (!bus || r < 0) {
      if (bus) error = std::strerror(-r);
      log_.report("system-wide notifications: no session bus (" + error + "); nothing is received");
      return false;
    }
    bus_ = std::move(bus);
    bus_->startDispatch();
    return true;
  }

  static int onSignal(sd_bus_message* message, void* self, sd_bus_error*) {
    const char* name = nullptr;
    if (sd_bus_message_read(message, "s", &name) >= 0) static_cast<Listener*>(self)->deliver(name);
    return 0;
  }

  // On the dispatch thread. Handlers are looked up again on the main queue,
  // so a cancel made there before the delivery runs is honoured.
  void deliver(const std::string& name) {
    std::vector<SystemNotificationToken> tokens;
    {
      std::lock_guard lock(registry_->mutex);
      for (const auto& [token, entry] : registry_->handlers) {
        if (entry.name == name) tokens.push_back(token);
      }
    }
    if (tokens.empty()) return;
    mainQueue().post([registry = registry_, tokens = std::move(tokens)] {
      for (const SystemNotificationToken token : tokens) {
        std::shared_ptr<std::function<void()>> handler;
        {
          std::lock_guard lock(registry->mutex);
          if (auto it = registry->handlers.find(token); it != registry->handlers.end()) handler = it->second.handler;
        }
        if (handler) (*handler)();
      }
    });
  }

  const std::shared_ptr<Registry> registry_ = std::make_shared<Registry>();
  std::mutex openMutex_;
  std::unique_ptr<SessionBus> bus_;
  OnceLog log_;
};

SystemNotifications& SystemNotifications::shared() {
  // Never destroyed: posts and deliveries may still happen while the process exits.
  static auto* const instance = new SystemNotifications();
  return *instance;
}

SystemNotifications::SystemNotifications()
    : poster_(std::make_unique<Poster>()), listener_(std::make_unique<Listener>()) {}

SystemNotifications::~SystemNotifications() = default;

void SystemNotifications::post(std::string_view name) { poster_->post(name); }

std::optional<SystemNotificationToken> SystemNotifications::observe(std::string name, std::function<void()> handler) {
  return listener_->observe(std::move(name), std::move(handler));
}

void SystemNotifications::cancel(SystemNotificationToken token) { listener_->cancel(token); }

}  // namespace platform
