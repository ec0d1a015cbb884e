#pragma once
// A language model served on loopback by a local server that speaks the
// common chat-completions protocol:
//   GET  <base>/v1/models            → {"data":[{"id":"…"},…]}; 503 while the model loads
//   POST <base>/v1/chat/completions  ← {"model","messages":[system, user],"stream":false}
//                                    → {"choices":[{"message":{"content":"…"}}]}
// The server keeps the weights; each session is one stateless request, so
// sessions share nothing and several may run at once.

#include <atomic>
#include <chrono>

#include "modules/quenlow-intelligence/language_model.h"
#include "modules/quenlow-intelligence/loopback_endpoint.h"

namespace lm {

struct ModelServerTimeouts {
  // A model-list request: the availability check, and the look-up before each
  // answer. Checks run off the JavaScript thread, so a slow server is waited for.
  std::chrono::milliseconds availability{5000};
  // A whole answer; a stuck server must not hold a promise for ever.
  std::chrono::milliseconds generation{std::chrono::minutes(5)};
};

class ModelServerBackend : public Backend {
 public:
  explicit ModelServerBackend(LoopbackEndpoint endpoint, ModelServerTimeouts timeouts = {});

  Availability availability() override;
  // The same check, ended early (as unavailable) when `cancelled` turns true.
  Availability check(const std::atomic<bool>* cancelled);
  std::unique_ptr<Session> makeSession(std::string instructions) override;

 private:
  LoopbackEndpoint endpoint_;
  ModelServerTimeouts timeouts_;
};

}  // namespace lm
