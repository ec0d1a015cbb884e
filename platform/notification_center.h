#pragma once
// In-process notifications by name. Observers run synchronously on the
// posting thread, in the order they were added. An observer may post, add or
// remove observers (itself included) while it runs.

#include <any>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace platform {

using UserInfo = std::map<std::string, std::any>;

struct Notification {
  std::string name;
  UserInfo userInfo;
  const void* sender = nullptr;  // the object that posted it, when it names itself
};

using NotificationHandler = std::function<void(const Notification&)>;

enum class ObserverToken : uint64_t {};

class NotificationCenter {
 public:
  // The process-wide centre; tests construct their own.
  static NotificationCenter& shared();

  NotificationCenter() = default;
  NotificationCenter(const NotificationCenter&) = delete;
  NotificationCenter& operator=(const NotificationCenter&) = delete;

  ObserverToken addObserver(std::string name, NotificationHandler handler);
  // Observes only while `owner` lives; the first post after the owner is gone
  // removes the observer instead of calling it. The owner is kept alive for
  // the length of each call. With a sender, only that sender's posts arrive.
  ObserverToken addObserver(std::string name, std::weak_ptr<void> owner, NotificationHandler handler,
                            const void* sender = nullptr);
  // The handler is not called again once this returns, not even by a post
  // already under way on this thread; a call running on another thread
  // finishes.
  void removeObserver(ObserverToken token);
  void post(std::string name, UserInfo userInfo = {}, const void* sender = nullptr);

 private:
  struct Observer {
    ObserverToken token;
    std::string name;
    bool owned;
    std::weak_ptr<void> owner;
    const void* sender;  // nullptr: any
    NotificationHandler handler;
    std::atomic<bool> removed{false};
  };

  ObserverToken add(std::shared_ptr<Observer> observer);
  std::vector<std::shared_ptr<Observer>> observersOf(const std::string& name) const;

  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<Observer>> observers_;
  uint64_t nextToken_ = 1;
};

}  // namespace platform
