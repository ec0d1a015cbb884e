/*
 * Checks a model-server setting piece by piece (scheme, host, port, path) and rebuilds the URL
 * from the accepted pieces, so only a loopback address with a numeric port and a plain path comes
 * out.
 */
#include "modules/quenlow-intelligence/loopback_endpoint.h"

#include <algorithm>
#include <charconv>

namespace lm {

namespace {

constexpr std::string_view kScheme = "http://";

std::optional<std::string> loopbackHost(std::string_view host) {
  // Matches are exact, so "LOCALHOST" or "127.1" is refused.
  if (host == "127.0.0.1" || host == "localhost") return "127.0.0.1";
  if (host == "[::1]") return "[::1]";
  return std::nullopt;
}

bool validPort(std::string_view port) {
  // Five digits at most keeps the value within int, so from_chars cannot overflow.
  if (port.empty() || port.size() > 5 || !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return false;
  int value = 0;
  std::from_chars(port.data(), port.data() + port.size(), value);
  // Rejects 0 and 65536-99999, which five digits still allow.
  return value >= 1 && value <= 65535;
}

// A plain path prefix: no query, fragment, escapes or spaces to smuggle anything into the request line.
bool validPath(std::string_view path) {
  return std::all_of(path.begin(), path.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' || c == '-' ||
           c == '_' || c == '.';
  });
}

}  // namespace

std::optional<LoopbackEndpoint> parseLoopbackEndpoint(std::string_view setting) {
  if (!setting.starts_with(kScheme)) return std::nullopt;
  std::string_view rest = setting.substr(kScheme.size());
  const size_t slash = rest.find('/');
  const std::string_view authority = rest.substr(0, slash);
  // The path keeps its leading slash, as in "/api"; with no slash it is empty, which validPath
  // accepts.
  std::string_view path = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash);
  // rfind takes the last colon, so "[::1]:8080" splits into "[::1]" and "8080".
  const size_t colon = authority.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const auto host = loopbackHost(authority.substr(0, colon));
  const std::string_view port = authority.substr(colon + 1);
  if (!host || !validPort(port) || !validPath(path)) return std::nullopt;
  while (path.ends_with('/')) path.remove_suffix(1);
  return LoopbackEndpoint{"http://" + *host + ":" + std::string(port) + std::string(path)};
}

}  // namespace lm
