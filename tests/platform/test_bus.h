#pragma once
// The private session bus of scripts/test-services.sh, and whether an
// unlocked keyring serves the Secret Service on it.

#include <cstdlib>

namespace zvtest {

// Points the session bus at the private test bus; false when the test services are not running.
inline bool useTestBus() {
  const char* address = std::getenv("ARBELUNE_TEST_DBUS_ADDRESS");
  if (!address || !*address) return false;
  setenv("DBUS_SESSION_BUS_ADDRESS", address, 1);
  return true;
}

inline bool testKeyringRuns() {
  const char* keyring = std::getenv("ARBELUNE_TEST_KEYRING");
  return keyring && *keyring && useTestBus();
}

}  // namespace zvtest
