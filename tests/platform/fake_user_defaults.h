#pragma once
// In-process user defaults: a JSON object the test fills and reads back,
// counting the writes a change would make to the real store.

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/user_defaults.h"

namespace zvtest {

class FakeUserDefaults : public platform::UserDefaults {
 public:
  void set(const std::string& key, nlohmann::json value) {
    std::lock_guard lock(mutex_);
    values_[key] = std::move(value);
  }
  std::optional<nlohmann::json> objectForKey(std::string_view key) override {
    std::lock_guard lock(mutex_);
    const auto it = values_.find(key);
    if (it == values_.end()) return std::nullopt;
    return *it;
  }
  void removeObjectForKey(std::string_view key) override {
    std::lock_guard lock(mutex_);
    const auto it = values_.find(key);
    if (it == values_.end()) return;
    values_.erase(it);
    ++writes_;
  }
  int writes() {
    std::lock_guard lock(mutex_);
    return writes_;
  }

 private:
  std::mutex mutex_;
  nlohmann::json values_ = nlohmann::json::object();
  int writes_ = 0;
};

}  // namespace zvtest
