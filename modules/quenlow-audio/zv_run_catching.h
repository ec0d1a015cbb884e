#pragma once
// Runs engine-graph calls and reports whether they finished without a graph
// error (our engine's platform exception), logging the one it caught.
// Any other exception passes through.

#include <functional>

bool ZVRunCatchingExceptions(const std::function<void()>& block);
