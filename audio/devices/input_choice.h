#pragma once
// The input the user chose, by uid, and who hears of a new choice: kept by
// each server's device watcher. A choice that changes calls the handler
// outside the lock, since the handler reconnects the backend's inputs and
// asks the watcher which ports to use.

#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace audio {

class InputChoice {
 public:
  void set(std::optional<std::string> uid) {
    std::function<void()> handler;
    {
      std::lock_guard lock(mutex_);
      if (uid_ == uid) return;
      uid_ = std::move(uid);
      handler = handler_;
    }
    if (handler) handler();
  }

  void setHandler(std::function<void()> handler) {
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
  }

  std::optional<std::string> uid() const {
    std::lock_guard lock(mutex_);
    return uid_;
  }

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> uid_;
  std::function<void()> handler_;
};

}  // namespace audio
