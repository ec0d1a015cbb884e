#include "modules/quenlow-audio/file_url.h"

#include <filesystem>
#include <string_view>

namespace {

// Unreserved characters, sub-delimiters, ':', '@' and the path separator
// stand for themselves in a URL path; every other byte is escaped.
bool standsForItself(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  for (const char k : std::string_view("-._~!$&'()*+,;=:@/"))
    if (c == static_cast<unsigned char>(k)) return true;
  return false;
}

}  // namespace

std::string fileUrlText(const std::string& path) {
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  const std::string text = ec ? path : absolute.lexically_normal().string();
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string url = "file://";
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (standsForItself(c)) {
      url += ch;
    } else {
      url += '%';
      url += kHex[c >> 4];
      url += kHex[c & 15];
    }
  }
  return url;
}
