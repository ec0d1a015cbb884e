#pragma once
// The JavaScript linking layer: opened URLs reach the bundle as "url" events
// of the module "Linking" ({url}), which the bundle observes with
// NativeModules.Linking.addListener("url", fn).

#include <memory>
#include <mutex>

#include "host/app_delegate_base.h"
#include "modules/framework/module.h"

namespace arbelune::host {

class JsLinking final : public LinkingLayer {
 public:
  // The "Linking" module for the JavaScript host to create; it reports to this layer.
  nm::ModuleFactory moduleFactory();

  // True when the URL was handed to the bundle (the module is running).
  bool openURL(const std::string& url, const nm::Object& options) override;
  // A web-browsing activity is handled like its URL; anything else is not handled.
  bool continueActivity(const UserActivity& activity, const RestorationHandler& restoration) override;

 private:
  std::mutex mutex_;
  std::weak_ptr<nm::Module> module_;
};

inline constexpr char kBrowsingWebActivity[] = "NSUserActivityTypeBrowsingWeb";

}  // namespace arbelune::host
