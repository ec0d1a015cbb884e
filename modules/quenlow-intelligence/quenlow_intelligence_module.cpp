#include "modules/quenlow-intelligence/quenlow_intelligence_module.h"

#include <exception>

#include "modules/quenlow-intelligence/model_backend_setting.h"
#include "platform/dispatch.h"

namespace {

const char* reasonText(lm::Reason reason) {
  switch (reason) {
    case lm::Reason::DeviceNotEligible: return "deviceNotEligible";
    case lm::Reason::FeatureDisabled: return "appleIntelligenceNotEnabled";
    case lm::Reason::ModelNotReady: return "modelNotReady";
    case lm::Reason::Other: break;
  }
  return "unavailable";
}

}  // namespace

IntelligenceEnvironment IntelligenceEnvironment::completed(IntelligenceEnvironment env) {
  if (!env.modelSupported) env.modelSupported = [] { return true; };
  if (!env.model) env.model = lm::configuredBackend();
  if (!env.tasks) env.tasks = &platform::globalQueue();
  return env;
}

std::shared_ptr<QuenlowIntelligenceModule> QuenlowIntelligenceModule::make(std::weak_ptr<nm::HostContext> context,
                                                                           IntelligenceEnvironment environment) {
  return std::make_shared<QuenlowIntelligenceModule>(std::move(context),
                                                     IntelligenceEnvironment::completed(std::move(environment)));
}

QuenlowIntelligenceModule::QuenlowIntelligenceModule(std::weak_ptr<nm::HostContext> context,
                                                     IntelligenceEnvironment environment)
    : Module(std::move(context)), env_(std::move(environment)) {}

std::shared_ptr<nm::Module> makeQuenlowIntelligenceModule(std::weak_ptr<nm::HostContext> context) {
  return QuenlowIntelligenceModule::make(std::move(context));
}

nm::ModuleDefinition QuenlowIntelligenceModule::definition() {
  nm::ModuleDefinition d("QuenlowIntelligence");
  // The synchronous two answer from the last known state: they run on the
  // JavaScript thread, and a fresh read may wait on a model server.
  d.function("isAvailable", [this] { return availabilityState() == "available"; })
      .function("availabilityReason", [this] { return availabilityState(); })
      .asyncFunction("generate", [this](std::string prompt, std::string instructions, nm::Promise p) {
        generate(std::move(prompt), std::move(instructions), std::move(p));
      });
  return d;
}

std::string QuenlowIntelligenceModule::availabilityState() const {
  if (!env_.modelSupported()) return "unsupported";
  const lm::Availability availability = env_.model->lastKnownAvailability();
  return availability.available ? "available" : reasonText(availability.reason);
}

void QuenlowIntelligenceModule::generate(std::string prompt, std::string instructions, nm::Promise promise) const {
  if (!env_.modelSupported()) {
    promise.reject("unsupported", kUnsupportedMessage);
    return;
  }
  // Read fresh, off the JavaScript thread (this runs where asynchronous
  // functions run). Only available or not matters here.
  if (!env_.model->availability().available) {
    promise.reject("unavailable", kUnavailableMessage);
    return;
  }
  // The task owns everything it needs and not the module, so a generation
  // still running when the module goes settles its promise all the same.
  env_.tasks->post([model = env_.model, prompt = std::move(prompt), instructions = std::move(instructions), promise] {
    try {
      const std::unique_ptr<lm::Session> session = model->makeSession(instructions);
      promise.resolve(session->respond(prompt, lm::GenerationOptions{}));
    } catch (const std::exception& e) {
      promise.reject("ai_error", e.what());
    }
  });
}
