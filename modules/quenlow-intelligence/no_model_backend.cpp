/*
 * Supplies sessions whose every answer is an Error, for use when no model is configured.
 */
#include "modules/quenlow-intelligence/no_model_backend.h"

namespace lm {

namespace {

class NoModelSession : public Session {
 public:
  // The prompt and options are ignored.
  std::string respond(std::string_view, const GenerationOptions&) override {
    throw Error("No language model is installed on this device");
  }
};

}  // namespace

// The instructions are discarded.
std::unique_ptr<Session> NoModelBackend::makeSession(std::string) { return std::make_unique<NoModelSession>(); }

}  // namespace lm
