// The keychain where no session bus answers (the test runs with a bus
// address that does not exist): every call says so and nothing is kept.

#include <gtest/gtest.h>

#include "platform/secure_store.h"

namespace {

TEST(SecretServiceStore, WithoutASecretServiceEveryCallIsNotAvailable) {
  const auto store = platform::makeSecretServiceStore("com.harbenlode.arbelune.secure");
  EXPECT_FALSE(store->copyMatching("token"));
  EXPECT_EQ(store->update("token", "value"), platform::errSecNotAvailable);
  EXPECT_EQ(store->add("token", "value"), platform::errSecNotAvailable);
  EXPECT_FALSE(store->copyMatching("token"));
  EXPECT_EQ(store->remove("token"), platform::errSecNotAvailable);
}

}  // namespace
