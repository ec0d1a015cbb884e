#pragma once
// The one native object behind the JavaScript module "QuenlowIntelligence":
// whether the language model can be used, why not, and one answer per
// "generate" from a session made for that request alone. It keeps no state
// of its own: "generate" reads the model's availability fresh, the two
// synchronous functions the last state the model's backend knows.

#include <functional>
#include <memory>
#include <string>

#include "modules/framework/nm.h"
#include "modules/quenlow-intelligence/language_model.h"

struct IntelligenceEnvironment {
  // The operating-system gate for the language model; Linux has none, so it defaults to true.
  std::function<bool()> modelSupported;
  std::shared_ptr<lm::Backend> model;  // default: lm::configuredBackend()
  platform::Executor* tasks = nullptr;  // runs each generation; default: the global pool

  static IntelligenceEnvironment completed(IntelligenceEnvironment partial);
};

class QuenlowIntelligenceModule : public nm::Module {
 public:
  // JavaScript may match these texts; they stay as they are.
  static constexpr const char* kUnsupportedMessage = "iOS 26+ required";
  static constexpr const char* kUnavailableMessage = "On-device model unavailable";

  static std::shared_ptr<QuenlowIntelligenceModule> make(std::weak_ptr<nm::HostContext> context,
                                                         IntelligenceEnvironment environment = {});

  nm::ModuleDefinition definition() override;

  QuenlowIntelligenceModule(std::weak_ptr<nm::HostContext> context, IntelligenceEnvironment environment);

 private:
  std::string availabilityState() const;
  void generate(std::string prompt, std::string instructions, nm::Promise promise) const;

  IntelligenceEnvironment env_;
};

// For the host's module list.
std::shared_ptr<nm::Module> makeQuenlowIntelligenceModule(std::weak_ptr<nm::HostContext> context);
