/*
 * Checks that base64Encode uses the standard alphabet with '=' padding and that base64Decode is
 * its strict inverse. Encoded bytes round-trip. Text with short padding, an embedded newline,
 * nonzero leftover bits, misplaced '=' or URL-safe characters fails to decode.
 */
#include "platform/base64.h"

#include <gtest/gtest.h>

#include <string>

namespace platform {
namespace {

TEST(Base64, EncodesWithTheStandardAlphabetAndPadding) {
  const char* rows[][2] = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},        {"foo", "Zm9v"},
                           {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}};
  for (const auto& r : rows) EXPECT_EQ(base64Encode(r[0]), r[1]) << r[0];
  EXPECT_EQ(base64Encode(std::string("\xff\xfe\x00", 3)), "//4A");
}

TEST(Base64, DecodesStrictly) {
  for (std::string bytes : {"", "f", "fo", "foo", "foob", "\xff\x00\x10"}) {
    EXPECT_EQ(base64Decode(base64Encode(bytes)), bytes);
  }
  for (const char* bad : {"Zm9vYg=", "Zm9v\nYg==", "Zm9vYh==", "Zm=vYg==", "Zm9vYg-_", "Zg=A"}) {
    EXPECT_FALSE(base64Decode(bad)) << bad;
  }
}

}  // namespace
}  // namespace platform
