#pragma once
// The viewer as the host shows it: one widget per view, for both ways in.
// - The legacy path's view is a PGWPdfView that is its own widget; its
//   manager's prop table sets it and its widget size is its frame.
// - The component path's view holds the component made by PGWPdfViewCls and
//   keeps its props record: the props JavaScript gives change a copy of the
//   record, and the whole record then reaches updateProps. Its messages leave
//   as the event "change"; its one command is "setNativePage".

#include <memory>
#include <string>
#include <vector>

#include "modules/framework/view_def.h"
#include "pagewell/pgw_pdf_view.h"
#include "pagewell/qt/pdf_view_widget.h"

namespace pagewell::qt {

class LegacyPdfView final : public PdfViewWidget, public PGWPdfView {
 public:
  LegacyPdfView(QWidget* parent, Bridge* bridge);
  ~LegacyPdfView() override;

 protected:
  void resizeEvent(QResizeEvent* event) override;
};

// The legacy manager's view maker for a Qt host.
std::unique_ptr<PGWPdfView> makeLegacyPdfView(Bridge* bridge, void* parentWidget);

class ComponentPdfView final : public PdfViewWidget, public nm::NativeView {
 public:
  explicit ComponentPdfView(QWidget* parent);
  ~ComponentPdfView() override;

  template <auto Field>
  void stage(std::remove_cvref_t<decltype(PGWPdfViewProps{}.*Field)> value) {
    staged_.*Field = std::move(value);
  }
  // The end of a batch of props: the record as it now stands goes to the component.
  void didSetProps(const std::vector<std::string>& changed) override;
  void setNativePage(const nm::Array& args);

  PGWPdfView& component() { return *view_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  std::unique_ptr<PGWPdfView> view_;
  // What the component was last given, and what JavaScript's changes build on.
  PGWPdfViewProps current_{};
  PGWPdfViewProps staged_{};
};

// The component system's "PGWPdfView", as the host's view manager finds it.
nm::ViewDef pdfViewComponent();

}  // namespace pagewell::qt
