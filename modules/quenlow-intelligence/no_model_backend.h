#pragma once
// The backend when no model is configured: this machine has no language model,
// so it is reported as not eligible (not as an outdated system, which would
// suggest an upgrade that cannot help).

#include "modules/quenlow-intelligence/language_model.h"

namespace lm {

class NoModelBackend : public Backend {
 public:
  Availability availability() override { return {false, Reason::DeviceNotEligible}; }
  // Never reached through the module, which checks availability first.
  std::unique_ptr<Session> makeSession(std::string instructions) override;
};

}  // namespace lm
