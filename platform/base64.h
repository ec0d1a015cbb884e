#pragma once
// Standard Base64 (RFC 4648 alphabet, "=" padding, no line breaks). Decoding
// is strict: whitespace, foreign characters or wrong padding give nothing.

#include <optional>
#include <string>
#include <string_view>

namespace platform {

std::string base64Encode(std::string_view bytes);
std::optional<std::string> base64Decode(std::string_view text);

}  // namespace platform
