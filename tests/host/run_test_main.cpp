// arbelune-run with TestModule registered as well, for the runner's tests.
#include "host/module_registry.h"
#include "host/runner.h"
#include "tests/host/test_module.h"

int main(int argc, char** argv) {
  std::vector<nm::ModuleFactory> modules = arbelune::host::registeredModules();
  modules.push_back(arbelune::testing::TestModule::factory());
  return arbelune::host::runBundle(argc, argv, modules);
}
