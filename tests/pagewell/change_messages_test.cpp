/*
 * Checks that pagewell's change messages are a name followed by fields joined with '|'. Numbers
 * are written with six decimals, and text goes in exactly as given, even when it contains '|' or a
 * newline. Failures are reported under "error|".
 */
#include "pagewell/change_messages.h"

#include <gtest/gtest.h>

namespace {

namespace messages = pagewell::messages;

TEST(ChangeMessages, FieldsAreBarSeparatedAndNeverEscaped) {
  const std::pair<std::string, std::string> cases[] = {
      {messages::loadComplete(3, 612, 801.5, "[]"), "loadComplete|3|612.000000|801.500000|[]"},
      {messages::pageChanged(2, 3), "pageChanged|2|3"},
      {messages::scaleChanged(3.0000002384185791), "scaleChanged|3.000000"},
      {messages::pageSingleTap(1, 10.25, 20), "pageSingleTap|1|10.250000|20.000000"},
      {messages::linkPressed("https://example.com/a?b=1|c"), "linkPressed|https://example.com/a?b=1|c"},
      {messages::textSelected("Hello | with\nbar"), "textSelected|Hello | with\nbar"},
      {messages::textSelectionCleared(), "textSelectionCleared"},
      {messages::loadFailed("/a b|c.pdf"), "error|Load pdf failed. path=/a b|c.pdf"},
      {messages::passwordRequired(), "error|Password required or incorrect password."},
  };
  for (const auto& [made, expected] : cases) EXPECT_EQ(made, expected);
}

}  // namespace
