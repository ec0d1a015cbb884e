#pragma once
// A language model served on loopback by a local server that speaks the
// common chat-completions protocol:
//   GET  <base>/v1/models            → {"data":[{"id":"…"},…]}; 503 while the model loads
//   POST <base>/v1/chat/completions  ← {"model","messages":[system, user],"stream":false}
//                                    → {"choices":[{"message":{"content":"…"}}]}
// The server keeps the weights; each session is one stateless request, so
// sessions share nothing and several may run at once.

#include <chrono>

#include "modules/quenlow-intelligence/language_model.h"
#include "modules/quenlow-intelligence/loopback_endpoint.h"

namespace lm {

struct ModelServerTimeouts {
  // The availability check runs on the JavaScript thread and must stay short.
  std::chrono::milliseconds availability{1000};
  // A whole answer; a stuck server must not hold a promise for ever.
  std::chrono::milliseconds generation{std::chrono::minutes(5)};
};

class ModelServerBackend : public Backend {
 public:
  explicit ModelServerBackend(LoopbackEndpoint endpoint, ModelServerTimeouts timeouts = {});

  Availability availability() override;
  std::unique_ptr<Session> makeSession(std::string instructions) override;

 private:
  LoopbackEndpoint endpoint_;
  ModelServerTimeouts timeouts_;
};

}  // namespace lm
