#pragma once
// Where a local model server listens. Only this machine's loopback interface
// is accepted: prompts are private, and a setting must never be able to send
// them across the network (or through a proxy).

#include <optional>
#include <string>
#include <string_view>

namespace lm {

struct LoopbackEndpoint {
  std::string baseUrl;  // "http://127.0.0.1:8080" or "http://[::1]:8080", plus any path prefix, no trailing "/"
};

// Accepts "http://HOST:PORT[/path]" with HOST one of 127.0.0.1, [::1] or
// localhost (taken as 127.0.0.1, without asking a resolver) and PORT 1-65535.
// Anything else (another host, another scheme, user info, a query) is refused.
std::optional<LoopbackEndpoint> parseLoopbackEndpoint(std::string_view setting);

}  // namespace lm
