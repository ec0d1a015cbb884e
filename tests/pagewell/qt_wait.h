#pragma once
// Runs the Qt event loop until `done` holds, or gives up after `ms`.

#include <QTest>

#include <chrono>
#include <functional>

namespace pagewell::testing {

inline bool waitFor(const std::function<bool()>& done, int ms = 10000) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    QTest::qWait(5);
  }
  return true;
}

}  // namespace pagewell::testing
