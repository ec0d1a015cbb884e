#pragma once
// The legacy view manager of the viewer. The host knows it by its class
// name, "PGWPdfViewManager", and the view it makes by the class name without
// "Manager". Views it makes have no event emitter, so they send no messages;
// the callbacks its table declares (onChange, onTextSelectionChange) are never called.
// It exports "supportPDFKit"(callback): the callback gets [true] when the
// system version is at least 11.0, else [false].

#include <functional>
#include <memory>

#include "modules/framework/module.h"
#include "pagewell/bridge.h"

namespace pagewell {

class PGWPdfView;

class PGWPdfViewManager : public nm::Module {
 public:
  static constexpr const char* moduleName = "PGWPdfViewManager";
  static constexpr const char* minimumSystemVersion = "11.0";

  // Makes a view for the manager's bridge, under the parent the host gives
  // (a toolkit's widget, or null). The default makes one without a widget.
  using ViewMaker = std::function<std::unique_ptr<PGWPdfView>(Bridge* bridge, void* parent)>;

  explicit PGWPdfViewManager(std::weak_ptr<nm::HostContext> context, ViewMaker makeView = {});
  nm::ModuleDefinition definition() override;

 private:
  ViewMaker makeView_;
};

std::shared_ptr<nm::Module> makePGWPdfViewManager(std::weak_ptr<nm::HostContext> context);
// A manager whose views `makeView` makes.
nm::ModuleFactory pgwPdfViewManagerMaking(PGWPdfViewManager::ViewMaker makeView);

}  // namespace pagewell
