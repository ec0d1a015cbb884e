/*
 * Answers true only when the text before the first "://" is non-empty, starts with a letter, and
 * holds only letters, digits, '+', '-' or '.'.
 */
#include "pagewell/local_path.h"

#include <cctype>

namespace pagewell {

bool namesNetworkAddress(std::string_view path) {
  const size_t colon = path.find("://");
  if (colon == std::string_view::npos || colon == 0) return false;
  if (!std::isalpha(static_cast<unsigned char>(path[0]))) return false;
  for (char c : path.substr(0, colon)) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

}  // namespace pagewell
