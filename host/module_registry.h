#pragma once
// The native modules every host runs, in registration order. A module library
// joins by adding its factory in module_registry.cpp and linking its target
// to arbelune_modules in host/CMakeLists.txt.

#include <vector>

#include "modules/framework/module.h"

namespace arbelune::host {

std::vector<nm::ModuleFactory> registeredModules();

}  // namespace arbelune::host
