#pragma once
// Which language model the module uses, from the environment variable
// ARBELUNE_MODEL_SERVER: unset or empty, the no-model backend; a loopback URL
// (see parseLoopbackEndpoint), a local model server there, watched in the
// background. Any other value is refused, and no model is used. The choice
// goes to the system log, where a refused setting reads apart from none.

#include <memory>

#include "modules/quenlow-intelligence/language_model.h"

namespace lm {

inline constexpr const char* kModelServerVariable = "ARBELUNE_MODEL_SERVER";

std::shared_ptr<Backend> backendForSetting(const char* setting);
std::shared_ptr<Backend> configuredBackend();  // reads kModelServerVariable

}  // namespace lm
