#pragma once
// Percent escapes in paths handed over from JavaScript. Decoding is
// all-or-nothing: a '%' that starts no valid escape, or escapes that do not
// form UTF-8, make the whole text undecodable, so callers keep it as written.

#include <optional>
#include <string>
#include <string_view>

namespace pagewell {

std::optional<std::string> decodePercentEscapes(std::string_view text);

}  // namespace pagewell
