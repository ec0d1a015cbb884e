/*
 * In-memory SecureStore for tests. A mutex guards every call. Public fields let a test seed items,
 * read the update and add counts, and set unavailable, which makes each call answer as a machine
 * without a keyring does.
 */
#pragma once
// An in-process keychain: items by account, the calls it was asked, and a
// switch that makes it answer as a machine without a keyring does.

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/secure_store.h"

namespace zvtest {

class FakeSecureStore : public platform::SecureStore {
 public:
  std::optional<std::string> copyMatching(std::string_view account) override {
    std::lock_guard lock(mutex_);
    if (unavailable) return std::nullopt;
    const auto it = items.find(std::string(account));
    if (it == items.end()) return std::nullopt;
    return it->second;
  }
  int32_t update(std::string_view account, std::string_view value) override {
    std::lock_guard lock(mutex_);
    // The count is taken before the unavailable check, so calls that fail are counted too.
    ++updates;
    if (unavailable) return platform::errSecNotAvailable;
    const auto it = items.find(std::string(account));
    if (it == items.end()) return platform::errSecItemNotFound;
    it->second = value;
    return platform::errSecSuccess;
  }
  int32_t add(std::string_view account, std::string_view value) override {
    std::lock_guard lock(mutex_);
    ++adds;
    if (unavailable) return platform::errSecNotAvailable;
    // emplace leaves an existing value for the account as it was, yet the call still returns
    // success.
    items.emplace(std::string(account), std::string(value));
    return platform::errSecSuccess;
  }
  int32_t remove(std::string_view account) override {
    std::lock_guard lock(mutex_);
    if (unavailable) return platform::errSecNotAvailable;
    // erase returns how many items it removed, zero or one, and that chooses between success and
    // not-found.
    return items.erase(std::string(account)) ? platform::errSecSuccess : platform::errSecItemNotFound;
  }

  std::map<std::string, std::string> items;
  int updates = 0, adds = 0;
  bool unavailable = false;

 private:
  std::mutex mutex_;
};

}  // namespace zvtest
