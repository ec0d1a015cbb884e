#pragma once
// One blocking HTTP exchange with a server on loopback. The URL must come
// from a LoopbackEndpoint; proxies, redirects and every scheme but http are
// switched off, so nothing leaves this machine whatever the environment says.

#include <atomic>
#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>

namespace lm {

struct HttpResponse {
  long status = 0;
  std::string body;
};

struct HttpRequest {
  std::string url;
  std::optional<std::string> jsonBody;  // POST when present, else GET
  std::chrono::milliseconds connectTimeout{1000};
  std::chrono::milliseconds totalTimeout{1000};
  // When it turns true the exchange ends at once (within a few tens of ms) with a TransportError.
  const std::atomic<bool>* cancelled = nullptr;
};

// Throws TransportError when no HTTP answer arrived (refused, timed out, cut
// short, cancelled, or a body larger than the client accepts).
struct TransportError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

HttpResponse exchange(const HttpRequest& request);

}  // namespace lm
