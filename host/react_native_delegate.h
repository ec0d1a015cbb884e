#pragma once
// Where the JavaScript host finds its bundle and its modules.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "modules/framework/module.h"

namespace arbelune::host {

// The JavaScript host's connection to its bundle; `bundleLocation` is the
// location it was told itself (`arbelune --bundle PATH`), if any.
struct HostBridge {
  std::optional<std::string> bundleLocation;
};

// The modules the JavaScript host creates, in order.
struct DependencyProvider {
  std::vector<nm::ModuleFactory> modules;
  // The component system's views.
  std::vector<nm::ViewDef> components;
};

class JsHostFactoryDelegate {
 public:
  virtual ~JsHostFactoryDelegate() = default;
  virtual std::optional<std::string> sourceURL(const HostBridge& bridge) = 0;
  virtual std::optional<std::string> bundleURL() = 0;

  std::shared_ptr<DependencyProvider> dependencyProvider;
};

class ReactNativeDelegate final : public JsHostFactoryDelegate {
 public:
  explicit ReactNativeDelegate(std::filesystem::path resourceDir) : resourceDir_(std::move(resourceDir)) {}
  // The bridge's own location when it has one, else bundleURL().
  std::optional<std::string> sourceURL(const HostBridge& bridge) override;
  // The resource "main.jsbundle"; none when the application has no such resource.
  std::optional<std::string> bundleURL() override;

 private:
  const std::filesystem::path resourceDir_;
};

}  // namespace arbelune::host
