#pragma once
// Text crossing the boundary is always valid UTF-8 on the native side.
// JavaScript strings are UTF-16 and may hold lone surrogates; those become
// U+FFFD, as do malformed bytes in native strings.

#include <cstddef>
#include <string>
#include <string_view>

namespace nm::utf8 {

std::string fromUtf16(const char16_t* units, size_t count);
std::u16string toUtf16(std::string_view text);
bool isValid(std::string_view text);
// `text` itself when valid; otherwise a copy with each malformed byte as U+FFFD.
std::string sanitize(std::string text);

}  // namespace nm::utf8
