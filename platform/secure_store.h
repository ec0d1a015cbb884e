#pragma once
// The keychain: small secrets of the application, one generic-password item
// per key, under one service name. Statuses are the keychain's own numbers.
//
// The standard store is the Secret Service of the user's session (libsecret,
// the default collection: the login keyring). It never falls back to a file:
// without a Secret Service every call answers errSecNotAvailable. Values are
// never logged.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

inline constexpr int32_t errSecSuccess = 0;
inline constexpr int32_t errSecItemNotFound = -25300;
inline constexpr int32_t errSecNotAvailable = -25291;
inline constexpr int32_t errSecInteractionNotAllowed = -25308;  // the keyring is locked

class SecureStore {
 public:
  virtual ~SecureStore() = default;
  // The bytes stored for `account`, or none.
  virtual std::optional<std::string> copyMatching(std::string_view account) = 0;
  // Replaces the value of an existing item; errSecItemNotFound when there is none.
  virtual int32_t update(std::string_view account, std::string_view value) = 0;
  // A new item, readable once the keyring is unlocked.
  virtual int32_t add(std::string_view account, std::string_view value) = 0;
  virtual int32_t remove(std::string_view account) = 0;
};

// The Secret Service store of items with the attribute service = `service`.
std::shared_ptr<SecureStore> makeSecretServiceStore(std::string service);

}  // namespace platform
