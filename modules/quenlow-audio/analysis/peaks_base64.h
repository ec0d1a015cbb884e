#pragma once
// Standard Base64 (RFC 4648 alphabet, "=" padding, no line breaks): the text
// form in which peak bytes travel to JavaScript.

#include <string>
#include <string_view>

std::string peaksBase64(std::string_view bytes);
