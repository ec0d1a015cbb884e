#include "modules/quenlow-intelligence/model_backend_setting.h"

#include <cstdlib>
#include <string>

#include "modules/quenlow-intelligence/model_server_backend.h"
#include "modules/quenlow-intelligence/no_model_backend.h"
#include "platform/system_log.h"

namespace lm {

std::shared_ptr<Backend> backendForSetting(const char* setting) {
  if (!setting || !*setting) return std::make_shared<NoModelBackend>();
  if (auto endpoint = parseLoopbackEndpoint(setting)) return std::make_shared<ModelServerBackend>(std::move(*endpoint));
  platform::logSystem(std::string("[QuenlowIntelligence] ") + kModelServerVariable +
                      " refused: only http://127.0.0.1:PORT, http://[::1]:PORT or http://localhost:PORT is allowed");
  return std::make_shared<NoModelBackend>();
}

std::shared_ptr<Backend> configuredBackend() { return backendForSetting(std::getenv(kModelServerVariable)); }

}  // namespace lm
