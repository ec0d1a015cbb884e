#include "host/module_registry.h"
#include "host/runner.h"

int main(int argc, char** argv) {
  return arbelune::host::runBundle(argc, argv, arbelune::host::registeredModules());
}
