/*
 * Chooses the bundle's source: the location the bridge was given wins, then main.jsbundle from the
 * resource directory, otherwise none.
 */
#include "host/react_native_delegate.h"

#include "host/bundle_location.h"

namespace arbelune::host {

std::optional<std::string> ReactNativeDelegate::sourceURL(const HostBridge& bridge) {
  if (bridge.bundleLocation) return bridge.bundleLocation;
  return bundleURL();
}

std::optional<std::string> ReactNativeDelegate::bundleURL() {
  if (auto path = findResource(resourceDir_, "main", "jsbundle")) return path->string();
  return std::nullopt;
}

}  // namespace arbelune::host
