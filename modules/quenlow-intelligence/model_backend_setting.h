#pragma once
// Which language model the module uses, from the environment variable
// ARBELUNE_MODEL_SERVER: unset or empty, the no-model backend; a loopback URL
// (see parseLoopbackEndpoint), a local model server there. Any other value is
// refused with a line in the system log, and no model is used.

#include <memory>

#include "modules/quenlow-intelligence/language_model.h"

namespace lm {

inline constexpr const char* kModelServerVariable = "ARBELUNE_MODEL_SERVER";

std::shared_ptr<Backend> backendForSetting(const char* setting);
std::shared_ptr<Backend> configuredBackend();  // reads kModelServerVariable

}  // namespace lm
