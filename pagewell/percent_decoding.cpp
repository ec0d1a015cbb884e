/*
 * Passes the text to the platform percent decoder and also refuses any result that is not valid
 * UTF-8.
 */
#include "pagewell/percent_decoding.h"

#include "modules/framework/utf8.h"
#include "platform/percent_decoding.h"

namespace pagewell {

std::optional<std::string> decodePercentEscapes(std::string_view text) {
  auto decoded = platform::percentDecoded(text);
  if (!decoded || !nm::utf8::isValid(*decoded)) return std::nullopt;
  return decoded;
}

}  // namespace pagewell
