/*
 * Starts an application by asking the delegate for the bundle's location, reading that location as
 * a local file, and running it on a JavaScriptCore runtime bound to the window's native handle and
 * view surface. A missing location or an unreadable file prints the reason to stderr and reports
 * kNoBundleStatus through the exit callback, and then no runtime is built. The runtime lives as
 * long as the factory, whose destructor stops it.
 */
#include "host/js_host_factory.h"

#include <cstdio>
#include <filesystem>

#include "host/bundle_source.h"
#include "host/jsc_runtime.h"

namespace arbelune::host {

RuntimeHostFactory::RuntimeHostFactory(JsHostFactoryDelegate& delegate, HostBridge bridge,
                                       std::function<void(int code)> exit)
    : delegate_(delegate), bridge_(std::move(bridge)), exit_(std::move(exit)) {}

RuntimeHostFactory::~RuntimeHostFactory() {
  if (runtime_) runtime_->stop();
}

void RuntimeHostFactory::startApplication(const std::string&, Window& window,
                                          const std::optional<nm::Object>& launchOptions) {
  const std::optional<std::string> location = delegate_.sourceURL(bridge_);
  if (!location) {
    std::fprintf(stderr,
                 "arbelune: no JavaScript bundle: main.jsbundle is neither beside the executable nor in "
                 "../share/arbelune; name one with --bundle PATH\n");
    exit_(kNoBundleStatus);
    return;
  }
  std::string error;
  const std::optional<std::string> source = readLocalBundle(*location, error);
  if (!source) {
    std::fprintf(stderr, "arbelune: %s: %s\n", location->c_str(), error.c_str());
    exit_(kNoBundleStatus);
    return;
  }
  nm::jsc::RuntimeOptions options;
  options.onExit = exit_;
  options.window = window.nativeWindow();
  options.views = window.viewSurface();
  runtime_ = std::make_unique<nm::jsc::Runtime>(std::move(options));
  if (delegate_.dependencyProvider) {
    for (const nm::ModuleFactory& module : delegate_.dependencyProvider->modules) runtime_->addModule(module);
    for (const nm::ViewDef& component : delegate_.dependencyProvider->components) runtime_->addComponent(component);
  }
  // The absolute path becomes the script's source URL, and absent launch options arrive as an
  // empty object.
  runtime_->start(*source, std::filesystem::absolute(*location).string(), launchOptions.value_or(nm::Object{}));
}

}  // namespace arbelune::host
