/*
 * Checks the nm::utf8 helpers. fromUtf16 replaces unpaired surrogates, sanitize replaces malformed
 * byte sequences, isValid agrees with sanitize, and toUtf16 and fromUtf16 round-trip.
 */
#include <gtest/gtest.h>

#include <string>

#include "modules/framework/utf8.h"

namespace {

TEST(Utf8, FromUtf16ReplacesLoneSurrogates) {
  struct Case {
    std::u16string in;
    std::string out;
  };
  // Each unpaired surrogate gives one replacement character, including a low surrogate before a
  // high one, and a high surrogate with nothing after it.
  const Case cases[] = {
      {u"abc", "abc"},
      {u"\u00e9\u20ac", "\xC3\xA9\xE2\x82\xAC"},
      {u"\U0001F3B5", "\xF0\x9F\x8E\xB5"},  // a surrogate pair
      {std::u16string{u'a', char16_t(0xD800), u'b'}, "a\xEF\xBF\xBD" "b"},
      {std::u16string{char16_t(0xDC00), char16_t(0xD800)}, "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {std::u16string{u'x', char16_t(0xD83C)}, "x\xEF\xBF\xBD"},  // high surrogate at the end
  };
  for (const Case& c : cases) EXPECT_EQ(nm::utf8::fromUtf16(c.in.data(), c.in.size()), c.out);
}

TEST(Utf8, MalformedBytesBecomeReplacementCharacters) {
  struct Case {
    std::string in;
    std::string out;
  };
  // In each malformed case every bad byte becomes its own replacement character: two for the
  // overlong pair, three for the encoded surrogate, two for the truncated tail.
  const Case cases[] = {
      {"plain", "plain"},
      {"\xF0\x9F\x8E\xB5", "\xF0\x9F\x8E\xB5"},
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},          // overlong '/'
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // encoded surrogate
      {"ab\xE2\x82", "ab\xEF\xBF\xBD\xEF\xBF\xBD"},       // truncated
  };
  for (const Case& c : cases) {
    EXPECT_EQ(nm::utf8::sanitize(c.in), c.out);
    // isValid is true exactly when sanitize returns its input unchanged.
    EXPECT_EQ(nm::utf8::isValid(c.in), c.in == c.out);
  }
}

TEST(Utf8, ToUtf16RoundTrips) {
  const std::string text = "h\xC3\xA9 \xF0\x9F\x8E\xB5";
  const std::u16string units = nm::utf8::toUtf16(text);
  EXPECT_EQ(units, u"h\u00e9 \U0001F3B5");
  EXPECT_EQ(nm::utf8::fromUtf16(units.data(), units.size()), text);
}

}  // namespace
