/*
 * Reads the cloud account's password from the desktop keyring through libsecret, matching one
 * string attribute named "key". A missing entry and a failed lookup both come back as nullopt.
 */
#include "modules/quenlow-sync/cloud/secret_password.h"

#include <libsecret/secret.h>

namespace cloud {
namespace {

const SecretSchema* cloudAccountSchema() {
  // Built once and kept for the program's life, because libsecret takes the schema by pointer on
  // every call; the entry with a null name ends the attribute list.
  static const SecretSchema schema = {"com.harbenlode.arbelune.cloud-account",
                                      SECRET_SCHEMA_NONE,
                                      {{"key", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &schema;
}

}  // namespace

std::optional<std::string> lookupCloudPassword(const std::string& key) {
  GError* error = nullptr;
  gchar* secret = secret_password_lookup_sync(cloudAccountSchema(), nullptr, &error, "key", key.c_str(), nullptr);
  if (error) g_error_free(error);
  if (!secret) return std::nullopt;
  std::string password(secret);
  secret_password_free(secret);  // wipes the library's copy
  return password;
}

}  // namespace cloud
