// The keychain on a real Secret Service: the unlocked keyring that
// scripts/test-services.sh starts on the private session bus.

#include <gtest/gtest.h>
#include <libsecret/secret.h>
#include <unistd.h>

#include <string>

#include "platform/secure_store.h"
#include "tests/platform/test_bus.h"

namespace {

// Service name shared by the store under test and the direct keyring search in itemsFor.
constexpr const char* kService = "com.harbenlode.arbelune.secure";

// How many items the keyring holds for the account, asked past the store.
int itemsFor(const std::string& account) {
  // A schema with service and account string attributes, so items can be counted through libsecret
  // directly instead of through the store. The entry with a null name ends the attribute list.
  static const SecretSchema schema = {kService,
                                      SECRET_SCHEMA_NONE,
                                      {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  // SECRET_SEARCH_ALL returns every matching item, so a duplicate would raise the count. The list
  // and its items are freed after counting.
  GList* items = secret_password_search_sync(&schema, SECRET_SEARCH_ALL, nullptr, nullptr, "service", kService,
                                             "account", account.c_str(), nullptr);
  const int count = static_cast<int>(g_list_length(items));
  g_list_free_full(items, g_object_unref);
  return count;
}

// Runs only when the test keyring is up. The account name carries the pid, which keeps runs apart.
TEST(SecretServiceStore, RoundTripOnTheSessionKeyring) {
  if (!zvtest::testKeyringRuns()) GTEST_SKIP() << "no test keyring (ARBELUNE_TEST_KEYRING)";
  const auto store = platform::makeSecretServiceStore(kService);
  const std::string account = "round-trip-" + std::to_string(::getpid());
  EXPECT_FALSE(store->copyMatching(account));
  // update on a missing item reports not found and creates nothing.
  EXPECT_EQ(store->update(account, "x"), platform::errSecItemNotFound);
  // Values include non-ASCII UTF-8, an embedded NUL and an empty string, and each must read back
  // unchanged.
  EXPECT_EQ(store->add(account, "s\u00e9same \U0001F511"), platform::errSecSuccess);
  EXPECT_EQ(store->copyMatching(account), "s\u00e9same \U0001F511");
  // The explicit length of 9 keeps the NUL and the bytes after it in the value.
  EXPECT_EQ(store->update(account, std::string("two\0parts", 9)), platform::errSecSuccess);
  EXPECT_EQ(store->copyMatching(account), std::string("two\0parts", 9));
  EXPECT_EQ(itemsFor(account), 1);  // replaced in place
  EXPECT_EQ(store->update(account, ""), platform::errSecSuccess);
  EXPECT_EQ(store->copyMatching(account), "");
  EXPECT_EQ(store->remove(account), platform::errSecSuccess);
  EXPECT_FALSE(store->copyMatching(account));
  // A second remove of the same account finds nothing.
  EXPECT_EQ(store->remove(account), platform::errSecItemNotFound);
  EXPECT_EQ(itemsFor(account), 0);
}

}  // namespace
