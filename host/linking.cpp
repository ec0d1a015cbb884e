/*
 * Creates the "Linking" module for the JavaScript host and turns opened URLs into its "url"
 * events. The factory keeps only a weak reference to the newest module, guarded by the mutex, and
 * openURL locks that reference before it sends.
 */
#include "host/linking.h"

#include "modules/framework/module_definition.h"

namespace arbelune::host {
namespace {

class LinkingModule final : public nm::Module {
 public:
  using Module::Module;
  nm::ModuleDefinition definition() override {
    nm::ModuleDefinition d("Linking");
    d.events({"url"});
    return d;
  }
};

}  // namespace

nm::ModuleFactory JsLinking::moduleFactory() {
  return [this](std::weak_ptr<nm::HostContext> context) {
    auto module = std::make_shared<LinkingModule>(std::move(context));
    std::lock_guard lock(mutex_);
    module_ = module;
    return module;
  };
}

bool JsLinking::openURL(const std::string& url, const nm::Object&) {
  std::shared_ptr<nm::Module> module;
  {
    std::lock_guard lock(mutex_);
    module = module_.lock();
  }
  // False when no module was created, when the module has been released, or when it has no
  // context.
  if (!module || !module->context()) return false;
  module->sendEvent("url", {{"url", url}});
  return true;
}

bool JsLinking::continueActivity(const UserActivity& activity, const RestorationHandler&) {
  if (activity.activityType != kBrowsingWebActivity || !activity.webpageURL) return false;
  return openURL(*activity.webpageURL, {});
}

}  // namespace arbelune::host
