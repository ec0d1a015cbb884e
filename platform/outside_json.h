#pragma once
// JSON text from outside the process: files that other programs write too
// (the user defaults, the sync's state and account files), records from the
// cloud, a model server's answers, text that JavaScript hands over. Parsing
// builds a tree of any depth, but copying or walking it recurses once per
// level, so text nested a million levels deep would end the process on a
// stack overflow. Such text is refused before it is parsed, and answers as
// text that is no JSON at all.

#include <cstddef>
#include <string_view>

#include <nlohmann/json.hpp>

namespace platform {

// Well above what any JSON of ours nests (JavaScript values cross the
// native boundary at most 64 levels deep, records wrap them in a few more),
// and far below what a thread's stack takes.
inline constexpr size_t kMaxJsonDepth = 256;

// The parsed value; a discarded value (is_discarded()) when the text is not
// JSON or nests arrays and objects deeper than kMaxJsonDepth.
nlohmann::json parseOutsideJson(std::string_view text);

}  // namespace platform
