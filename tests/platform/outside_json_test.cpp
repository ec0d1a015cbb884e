// JSON from outside: nesting beyond the bound answers as text that is no
// JSON, whatever else the text holds; brackets inside strings do not count.

#include "platform/outside_json.h"

#include <gtest/gtest.h>

#include <string>

namespace platform {
namespace {

std::string nested(size_t depth, const std::string& inner = "1") {
  return std::string(depth, '[') + inner + std::string(depth, ']');
}

TEST(OutsideJson, NestingPastTheBoundIsUnreadable) {
  const std::string brackets = "\"[[{\\\"[\"";  // a string holding brackets and an escaped quote
  const struct {
    const char* name;
    std::string text;
    bool readable;
  } cases[] = {
      {"at the bound", nested(kMaxJsonDepth), true},
      {"one past", nested(kMaxJsonDepth + 1), false},
      {"objects count like arrays", nested(kMaxJsonDepth - 1, "{\"k\": 1}"), true},
      {"an object one past", nested(kMaxJsonDepth, "{\"k\": 1}"), false},
      {"brackets in strings do not count", nested(kMaxJsonDepth, std::string(300, ' ') + brackets), true},
      {"siblings do not add up", "[" + nested(kMaxJsonDepth - 1) + "," + nested(kMaxJsonDepth - 1) + "]", true},
      {"a million levels", nested(1000000), false},
      {"a million levels inside an object", "{\"k\": " + nested(1000000) + "}", false},
      {"unclosed", std::string(1000000, '['), false},
      {"not JSON", "{\"k\": 1", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const nlohmann::json parsed = parseOutsideJson(c.text);
    EXPECT_EQ(!parsed.is_discarded(), c.readable);
  }
  EXPECT_EQ(parseOutsideJson("{\"k\": [\"]\"]}"), (nlohmann::json{{"k", {"]"}}}));
}

}  // namespace
}  // namespace platform
