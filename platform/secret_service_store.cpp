// The keychain on the Secret Service, through libsecret's synchronous calls:
// each is one D-Bus round trip on the calling thread.

#include <libsecret/secret.h>

#include <utility>

#include "platform/secure_store.h"

namespace platform {
namespace {

// Frees the error it is given; only a locked collection maps to errSecInteractionNotAllowed, every
// other failure to errSecNotAvailable.
int32_t statusOf(GError* error) {
  const bool locked = error->domain == SECRET_ERROR && error->code == SECRET_ERROR_IS_LOCKED;
  g_error_free(error);
  return locked ? errSecInteractionNotAllowed : errSecNotAvailable;
}

// Items are found by two string attributes, service and account, under a schema named after the
// service string.
class SecretServiceStore final : public SecureStore {
 public:
  explicit SecretServiceStore(std::string service) : service_(std::move(service)) {
    // The schema's name points into service_, which the member list has already set and which
    // lives as long as schema_; the attribute list ends with an entry whose name is null.
    schema_ = {service_.c_str(),
               SECRET_SCHEMA_NONE,
               {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
               0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  }

  std::optional<std::string> copyMatching(std::string_view account) override {
    int32_t status = errSecSuccess;
    // The status is dropped: a failed lookup and a missing item both give none.
    return lookup(std::string(account), status);
  }

  int32_t update(std::string_view account, std::string_view value) override {
    const std::string key(account);
    int32_t status = errSecSuccess;
    // Looked up first so that a missing item answers errSecItemNotFound instead of being created
    // by the store; a failed lookup passes its own status through.
    if (!lookup(key, status)) return status == errSecSuccess ? errSecItemNotFound : status;
    return store(key, value);  // replaces the item whose attributes match
  }

  // Stores directly, so an item with the same attributes is replaced, not refused.
  int32_t add(std::string_view account, std::string_view value) override { return store(std::string(account), value); }

  int32_t remove(std::string_view account) override {
    const std::string key(account);
    GError* error = nullptr;
    const gboolean removed = secret_password_clear_sync(&schema_, nullptr, &error, "service", service_.c_str(),
                                                        "account", key.c_str(), nullptr);
    if (error) return statusOf(error);
    // No error and nothing removed means no item matched.
    return removed ? errSecSuccess : errSecItemNotFound;
  }

 private:
  // None with `status` errSecSuccess when there is no such item.
  std::optional<std::string> lookup(const std::string& account, int32_t& status) {
    GError* error = nullptr;
    SecretValue* value = secret_password_lookup_binary_sync(&schema_, nullptr, &error, "service", service_.c_str(),
                                                            "account", account.c_str(), nullptr);
    if (error) {
      status = statusOf(error);
      return std::nullopt;
    }
    status = errSecSuccess;
    if (!value) return std::nullopt;
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    std::string copy(bytes, length);
    secret_value_unref(value);  // the library wipes its copy
    return copy;
  }

  int32_t store(const std::string& account, std::string_view bytes) {
    // The length is passed explicitly, so a value holding NUL bytes is stored whole.
    SecretValue* value = secret_value_new(bytes.data(), static_cast<gssize>(bytes.size()), "text/plain");
    // Example: service "app" and account "token" give the label "app token".
    const std::string label = service_ + " " + account;
    GError* error = nullptr;
    secret_password_store_binary_sync(&schema_, SECRET_COLLECTION_DEFAULT, label.c_str(), value, nullptr, &error,
                                      "service", service_.c_str(), "account", account.c_str(), nullptr);
    secret_value_unref(value);
    return error ? statusOf(error) : errSecSuccess;
  }

  const std::string service_;
  SecretSchema schema_;
};

}  // namespace

std::shared_ptr<SecureStore> makeSecretServiceStore(std::string service) {
  return std::make_shared<SecretServiceStore>(std::move(service));
}

}  // namespace platform
