#pragma once
// In-process system-wide notifications: registrations by name (a chosen name
// can be made to fail with a chosen status), posts that run each live
// handler on its queue, and the set of live registrations.

#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "modules/quenlow-audio/remote/notify_center.h"

namespace zvtest {

class FakeNotifyCenter : public NotifyCenter {
 public:
  uint32_t registerDispatch(const std::string& name, platform::DispatchQueue& queue, std::function<void()> handler,
                            int32_t& token) override {
    std::lock_guard lock(mutex_);
    if (const auto failing = failures.find(name); failing != failures.end()) return failing->second;
    token = next_++;
    live_.emplace(token, Entry{name, &queue, std::move(handler)});
    registered.push_back(name);
    return kNotifyStatusOk;
  }
  uint32_t cancel(int32_t token) override {
    std::lock_guard lock(mutex_);
    return live_.erase(token) ? kNotifyStatusOk : kNotifyStatusInvalidToken;
  }

  // As any process would: every live registration of `name` hears it on its queue.
  void post(const std::string& name) {
    std::lock_guard lock(mutex_);
    for (const auto& [token, entry] : live_) {
      if (entry.name == name) entry.queue->post(entry.handler);
    }
  }
  size_t liveCount() {
    std::lock_guard lock(mutex_);
    return live_.size();
  }

  std::map<std::string, uint32_t> failures;  // name → status, set before registration
  std::vector<std::string> registered;       // in registration order

 private:
  struct Entry {
    std::string name;
    platform::DispatchQueue* queue;
    std::function<void()> handler;
  };
  std::mutex mutex_;
  int32_t next_ = 100;
  std::map<int32_t, Entry> live_;
};

}  // namespace zvtest
