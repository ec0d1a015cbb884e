#pragma once
// What the text-generation module asks of a language model: whether it can be
// used now (and why not), and a fresh session per request that answers one
// prompt. Backends decide what stands behind it; no weights ship with us.

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace lm {

enum class Reason {
  DeviceNotEligible,
  FeatureDisabled,  // the user switched the model off
  ModelNotReady,    // missing, or still loading
  Other,
};

struct Availability {
  bool available = false;
  Reason reason = Reason::Other;  // meaningful only when not available
};

// Every field left empty means the model's own defaults.
struct GenerationOptions {
  std::optional<double> temperature;
  std::optional<int> maxResponseTokens;
};

// A model's failure while answering; what() is the description shown to the user.
struct Error : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class Session {
 public:
  virtual ~Session() = default;
  // Blocks until the whole answer exists; throws Error.
  virtual std::string respond(std::string_view prompt, const GenerationOptions& options) = 0;
};

// Any thread, several sessions at once.
class Backend {
 public:
  virtual ~Backend() = default;
  // Read fresh: it may wait on the model (or its server).
  virtual Availability availability() = 0;
  // Never waits: the last state known. A backend whose fresh read is instant
  // answers that; one that must ask a server keeps it refreshed in the background.
  virtual Availability lastKnownAvailability() { return availability(); }
  virtual std::unique_ptr<Session> makeSession(std::string instructions) = 0;
};

}  // namespace lm
