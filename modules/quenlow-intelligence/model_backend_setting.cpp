/*
 * Picks the backend from the setting and logs the choice, one distinct line for each of the three
 * outcomes.
 */
#include "modules/quenlow-intelligence/model_backend_setting.h"

#include <cstdlib>
#include <string>

#include "modules/quenlow-intelligence/no_model_backend.h"
#include "modules/quenlow-intelligence/watched_model_server.h"
#include "platform/system_log.h"

namespace lm {

namespace {

void logChoice(const std::string& text) { platform::logSystem("[QuenlowIntelligence] " + text); }

}  // namespace

std::shared_ptr<Backend> backendForSetting(const char* setting) {
  // Copied into a std::string so it can be joined with +.
  const std::string variable = kModelServerVariable;
  // A null pointer from getenv counts the same as an empty value.
  if (!setting || !*setting) {
    logChoice("no language model: " + variable + " is not set");
    return std::make_shared<NoModelBackend>();
  }
  if (auto endpoint = parseLoopbackEndpoint(setting)) {
    // The log shows the normalised URL, for example localhost as 127.0.0.1.
    logChoice("language model served at " + endpoint->baseUrl);
    return std::make_shared<WatchedModelServer>(std::move(*endpoint));
  }
  // The refused value is not repeated: it may name a machine the user did not mean to disclose.
  logChoice(variable + " refused, so no language model is used: only http://127.0.0.1:PORT, " +
            "http://[::1]:PORT or http://localhost:PORT is allowed");
  // The refusal goes to the log only; callers see an ordinary no-model backend.
  return std::make_shared<NoModelBackend>();
}

// The variable is read on every call, not cached.
std::shared_ptr<Backend> configuredBackend() { return backendForSetting(std::getenv(kModelServerVariable)); }

}  // namespace lm
