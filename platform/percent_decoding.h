#pragma once
// Percent escapes ("%2F") in paths and file URLs. Decoding is all-or-nothing:
// a '%' that does not start two hex digits makes the whole text undecodable.
// What else a caller refuses (an encoded NUL, bytes that are no UTF-8) is its
// own rule.

#include <optional>
#include <string>
#include <string_view>

namespace platform {

std::optional<std::string> percentDecoded(std::string_view text);

}  // namespace platform
