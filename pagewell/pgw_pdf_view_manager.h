#pragma once
// The legacy view manager of the viewer. The host knows it by its class
// name, "PGWPdfViewManager", and the view it makes by the class name without
// "Manager". Views it makes have no event emitter, so they send no messages.

#include <memory>

#include "modules/framework/module.h"

namespace pagewell {

class PGWPdfViewManager : public nm::Module {
 public:
  static constexpr const char* moduleName = "PGWPdfViewManager";
  static constexpr const char* minimumSystemVersion = "11.0";

  using nm::Module::Module;
  nm::ModuleDefinition definition() override;
};

std::shared_ptr<nm::Module> makePGWPdfViewManager(std::weak_ptr<nm::HostContext> context);

}  // namespace pagewell
