// arbelune-run with TestModule alone registered, so that the runner's tests
// do not depend on every production module building.
#include "host/runner.h"
#include "tests/host/test_module.h"

int main(int argc, char** argv) {
  return arbelune::host::runBundle(argc, argv, {arbelune::testing::TestModule::factory()});
}
