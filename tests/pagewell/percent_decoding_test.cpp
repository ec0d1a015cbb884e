#include "pagewell/percent_decoding.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

TEST(PercentDecoding, DecodesWholeTextOrNothing) {
  const struct {
    const char* given;
    std::optional<std::string> expected;
  } cases[] = {
      {"a%20b", "a b"},
      {"/docs/plain.pdf", "/docs/plain.pdf"},
      {"%E2%82%AC", "\xE2\x82\xAC"},
      {"%2f%2F", "//"},
      {"100%.pdf", std::nullopt},      // '%' starts no escape
      {"%zz", std::nullopt},
      {"tail%2", std::nullopt},         // escape cut short at the end
      {"%FF", std::nullopt},            // a byte that is no UTF-8
      {"a%20b%", std::nullopt},         // one bad escape spoils the good ones
  };
  for (const auto& c : cases) EXPECT_EQ(pagewell::decodePercentEscapes(c.given), c.expected) << c.given;
}

}  // namespace
