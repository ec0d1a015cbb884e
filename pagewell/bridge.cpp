/*
 * Keeps named modules in a map, where a later registration under the same name replaces the
 * earlier one. The process-wide current bridge is held in an atomic pointer so any host thread can
 * set it.
 */
#include "pagewell/bridge.h"

#include <atomic>

namespace pagewell {
namespace {

std::atomic<Bridge*> currentBridge{nullptr};

}  // namespace

void Bridge::registerModule(const std::string& name, std::shared_ptr<BridgeModule> module) {
  modules_.insert_or_assign(name, std::move(module));
}

BridgeModule* Bridge::module(const std::string& name) const {
  const auto found = modules_.find(name);
  return found == modules_.end() ? nullptr : found->second.get();
}

Bridge* Bridge::current() { return currentBridge; }

void Bridge::setCurrent(Bridge* bridge) { currentBridge = bridge; }

}  // namespace pagewell
