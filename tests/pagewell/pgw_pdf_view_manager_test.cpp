// The legacy way in: the manager's prop table, its version gate and the
// registration of the component class.

#include "pagewell/pgw_pdf_view_manager.h"

#include <gtest/gtest.h>

#include "pagewell/pgw_pdf_view.h"
#include "pagewell/pgw_pdf_view_component.h"
#include "pagewell/system_version.h"
#include "platform/dispatch.h"
#include "pdf_fixture.h"

namespace {

using pagewell::PGWPdfView;
using pagewell::testing::annotatedPage;
using pagewell::testing::FixtureFolder;

struct Manager : ::testing::Test {
  // A manager with no host context; describe() yields the definition whose first view is the PDF
  // viewer.
  std::shared_ptr<pagewell::PGWPdfViewManager> manager =
      std::make_shared<pagewell::PGWPdfViewManager>(std::weak_ptr<nm::HostContext>());
  nm::ModuleDefinition definition = manager->describe();
  const nm::ViewDef& viewDef = definition.views().at(0);
  FixtureFolder folder;

  // Tests here lower the system version, so it is put back to the value the other tests expect.
  void TearDown() override { pagewell::setSystemVersion("26.0"); }

  // Calls supportPDFKit with a callback that stores its arguments; the function itself must return
  // undefined, and the answer is read only through the callback.
  nm::Value supportPDFKit() {
    nm::Value answer;
    nm::Callback callback([&](nm::Array args) { answer = std::move(args); });
    EXPECT_TRUE(nm::invokeSync(*definition.findFunction("supportPDFKit"), {callback}).isUndefined());
    return answer;
  }
  // Gives null both when the definition makes nothing and when it makes a view of another type.
  std::unique_ptr<PGWPdfView> make() {
    auto made = viewDef.make(nullptr);
    return std::unique_ptr<PGWPdfView>(dynamic_cast<PGWPdfView*>(made.release()));
  }
};

TEST_F(Manager, VersionGatesTheViewAndTheAnswer) {
  EXPECT_EQ(definition.name(), "PGWPdfViewManager");
  EXPECT_EQ(viewDef.name(), "PGWPdfView");
  EXPECT_EQ(supportPDFKit(), nm::Value(nm::Array{true}));
  EXPECT_THROW(nm::invokeSync(*definition.findFunction("supportPDFKit"), {}), nm::ArgumentError)
      << "the callback is required";
  EXPECT_TRUE(make());
  // Below 11 the answer turns false and the definition makes no view at all.
  pagewell::setSystemVersion("10.15.7");
  EXPECT_EQ(supportPDFKit(), nm::Value(nm::Array{false}));
  EXPECT_FALSE(viewDef.make(nullptr));
  pagewell::setSystemVersion("11.0");
  EXPECT_TRUE(make());
  EXPECT_TRUE(pagewell::versionAtLeast("11.0.1", "11")) << "numeric, not textual";
  // Text order would put "9.9" after "11.0", since "9" sorts after "1"; numeric order puts it
  // before.
  EXPECT_FALSE(pagewell::versionAtLeast("9.9", "11.0"));
}

TEST_F(Manager, BatchWithoutPathBeforeLayoutLeavesTheDocumentUnloaded) {
  // Views live on the main queue, where the component also posts its page-1 task.
  platform::mainQueue().sync([&] {
    auto view = make();
    // Before the first layout each batch replaces the collected names, so the spacing batch drops
    // path and page, and the layout applies spacing alone.
    viewDef.prepareProps({{"path", folder.writePdf("a.pdf", {{}})}, {"page", 1}})(*view);
    viewDef.prepareProps({{"spacing", 4}})(*view);
    view->setLegacyFrame({0, 0, 400, 600});
    EXPECT_FALSE(view->pdfDocument()) << "only the last batch's names reach the first layout";

    // After the first layout a batch is applied as soon as it is prepared.
    viewDef.prepareProps({{"path", folder.writePdf("b.pdf", {{}})}})(*view);
    EXPECT_TRUE(view->pdfDocument());
    viewDef.prepareProps({{"path", "/no/such.pdf"}})(*view);
    EXPECT_FALSE(view->pdfDocument()) << "a legacy view has no emitter, so its failure is silent";
  });
}

TEST_F(Manager, HiddenAnnotationsStayHiddenUntilAnotherDocument) {
  // Views live on the main queue, where the component also posts its page-1 task.
  platform::mainQueue().sync([&] {
    auto view = make();
    // The frame comes first here, so every batch below applies at once.
    view->setLegacyFrame({0, 0, 400, 600});
    const std::string file = folder.writePdf("annotated.pdf", {annotatedPage()});
    viewDef.prepareProps({{"path", file}, {"enableAnnotationRendering", false}})(*view);
    EXPECT_EQ(view->pdfDocument()->visibleAnnotationCount(), 0);
    // Turning rendering back on does not restore annotations hidden in the loaded document; only a
    // new load of the path, even of the same file, does.
    viewDef.prepareProps({{"enableAnnotationRendering", true}})(*view);
    EXPECT_EQ(view->pdfDocument()->visibleAnnotationCount(), 0);
    viewDef.prepareProps({{"path", file}})(*view);
    EXPECT_EQ(view->pdfDocument()->visibleAnnotationCount(), 1);
  });
}

TEST(PdfViewComponent, RegistryMakesTheViewerByName) {
  pagewell::ComponentRegistry registry;
  registry.add(pagewell::PGWPdfViewCls());
  const auto* descriptor = registry.find("PGWPdfView");
  ASSERT_TRUE(descriptor);
  // The inner document view starts at 500 by 500 whatever frame the viewer is made with.
  const auto view = descriptor->make({0, 0, 320, 480});
  auto* pdf = dynamic_cast<PGWPdfView*>(view.get());
  ASSERT_TRUE(pdf);
  EXPECT_EQ(pdf->frame(), (pagewell::Rect{0, 0, 320, 480}));
  EXPECT_EQ(pdf->page(), 1);
  EXPECT_EQ(pdf->pdfView().frame(), (pagewell::Rect{0, 0, 500, 500}));
  // The registry knows only the names added to it.
  EXPECT_FALSE(registry.find("PGWPdfPageView"));
}

}  // namespace
