#pragma once
// The legacy view manager of the single-page view. The host knows it by its
// class name, "PGWPdfPageViewManager", and the view it makes by the class
// name without "Manager"; its prop table is `fileNo` and `page`.

#include <functional>
#include <memory>

#include "modules/framework/module.h"

namespace pagewell {

class PGWPdfPageView;

class PGWPdfPageViewManager : public nm::Module {
 public:
  static constexpr const char* moduleName = "PGWPdfPageViewManager";

  // Makes a view under the parent the host gives (a toolkit's widget, or
  // null). The default makes one without a widget.
  using ViewMaker = std::function<std::unique_ptr<PGWPdfPageView>(void* parent)>;

  explicit PGWPdfPageViewManager(std::weak_ptr<nm::HostContext> context, ViewMaker makeView = {});
  nm::ModuleDefinition definition() override;

 private:
  ViewMaker makeView_;
};

// A manager whose views `makeView` makes.
nm::ModuleFactory pgwPdfPageViewManagerMaking(PGWPdfPageViewManager::ViewMaker makeView);

}  // namespace pagewell
