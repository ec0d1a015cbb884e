#include "host/module_registry.h"

namespace arbelune::host {

std::vector<nm::ModuleFactory> registeredModules() {
  return {};
}

}  // namespace arbelune::host
