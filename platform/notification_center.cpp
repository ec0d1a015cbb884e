/*
 * Keeps a mutex-guarded list of observers, each with a name, a handler, an optional sender filter
 * and an optional weak owner. post() copies the matching observers under the lock and calls their
 * handlers unlocked, so a handler may add or remove observers. Removal also flags the observer,
 * which keeps a snapshot already taken from calling it.
 */
#include "platform/notification_center.h"

#include <algorithm>
#include <utility>

namespace platform {

NotificationCenter& NotificationCenter::shared() {
  // Never destroyed: observers may post while the process exits.
  static auto* const centre = new NotificationCenter();
  return *centre;
}

ObserverToken NotificationCenter::addObserver(std::string name, NotificationHandler handler) {
  // Without an owner the observer lasts until removeObserver; post drops only owned ones.
  return add(std::make_shared<Observer>(ObserverToken{}, std::move(name), false, std::weak_ptr<void>{}, nullptr,
                                        std::move(handler)));
}

ObserverToken NotificationCenter::addObserver(std::string name, std::weak_ptr<void> owner,
                                              NotificationHandler handler, const void* sender) {
  return add(std::make_shared<Observer>(ObserverToken{}, std::move(name), true, std::move(owner), sender,
                                        std::move(handler)));
}

ObserverToken NotificationCenter::add(std::shared_ptr<Observer> observer) {
  std::lock_guard lock(mutex_);
  // Tokens come from a rising counter, so a removed token is not handed out again.
  observer->token = ObserverToken{nextToken_++};
  observers_.push_back(std::move(observer));
  return observers_.back()->token;
}

void NotificationCenter::removeObserver(ObserverToken token) {
  std::shared_ptr<Observer> removed;  // its handler is released after the lock
  std::lock_guard lock(mutex_);
  const auto found = std::find_if(observers_.begin(), observers_.end(),
                                  [token](const auto& observer) { return observer->token == token; });
  if (found == observers_.end()) return;
  removed = std::move(*found);
  removed->removed = true;
  observers_.erase(found);
}

void NotificationCenter::post(std::string name, UserInfo userInfo, const void* sender) {
  const Notification notification{std::move(name), std::move(userInfo), sender};
  // A snapshot, called unlocked, so that observers can change the list.
  for (const auto& observer : observersOf(notification.name)) {
    // A null sender filter matches any sender; otherwise the pointers must be equal.
    if (observer->removed || (observer->sender && observer->sender != sender)) continue;
    std::shared_ptr<void> owner;
    // An owned observer whose owner has expired is removed on the first post that reaches it; the
    // locked owner stays alive through the handler call.
    if (observer->owned && !(owner = observer->owner.lock())) {
      removeObserver(observer->token);
      continue;
    }
    observer->handler(notification);
  }
}

std::vector<std::shared_ptr<NotificationCenter::Observer>> NotificationCenter::observersOf(
    const std::string& name) const {
  std::vector<std::shared_ptr<Observer>> matching;
  std::lock_guard lock(mutex_);
  for (const auto& observer : observers_) {
    if (observer->name == name) matching.push_back(observer);
  }
  return matching;
}

}  // namespace platform
