// Where the document comes from and what the view says when it cannot open one.

#include <gtest/gtest.h>

#include <map>

#include "pagewell/bridge.h"
#include "view_rig.h"

namespace {

using pagewell::PGWPdfViewProps;
using pagewell::testing::defaultsWithPath;
using pagewell::testing::makePdf;
using pagewell::testing::ViewRig;

// Hands out the bytes stored in held under the exact URL; an unknown URL yields no bytes, which
// the view reports as a failed load.
class Blobs : public pagewell::BlobModule {
 public:
  std::map<std::string, std::vector<uint8_t>> held;
  std::optional<std::vector<uint8_t>> resolve(const std::string& url) override {
    const auto found = held.find(url);
    if (found == held.end()) return std::nullopt;
    return found->second;
  }
};

struct Loading : ::testing::Test {
  ViewRig rig;
  // Before the first layout an update is only collected, so the first load also lays the view out;
  // once initialed, the update applies the props by itself.
  void load(PGWPdfViewProps p) {
    rig.update(p);
    if (!rig.view->initialed()) rig.layOut(400, 600);
  }
  void load(const std::string& path) { load(defaultsWithPath(path)); }
};

TEST_F(Loading, EscapedPathsOpenTheDecodedFileAndErrorsReportIt) {
  rig.folder.writePdf("my file.pdf", {{}});
  // The "%20" is decoded before the file is opened, so the view opens "my file.pdf" and reports
  // that decoded path.
  load((rig.folder.path() / "my%20file.pdf").string());
  ASSERT_TRUE(rig.view->pdfDocument());
  EXPECT_EQ(rig.view->path(), (rig.folder.path() / "my file.pdf").string());
  EXPECT_TRUE(rig.errors().empty());

  // Kept so the failed loads below can be checked against the document and layout count of this
  // successful one.
  const auto shown = rig.view->pdfView().document();
  const int passes = rig.view->pdfView().layoutPasses();
  load((rig.folder.path() / "gone%20away.pdf").string());
  // This "%" starts no escape and stays as written; the load fails only because no such file
  // exists.
  load((rig.folder.path() / "100%.pdf").string());
  load("https://example.com/score%20one.pdf");  // local files only
  const std::string dir = rig.folder.path().string();
  // Every failure message carries the decoded path, for the URL as for the local files.
  EXPECT_EQ(rig.errors(), (std::vector<std::string>{"error|Load pdf failed. path=" + dir + "/gone away.pdf",
                                                    "error|Load pdf failed. path=" + dir + "/100%.pdf",
                                                    "error|Load pdf failed. path=https://example.com/score one.pdf"}));
  EXPECT_FALSE(rig.view->pdfDocument());
  EXPECT_EQ(rig.view->pdfView().document(), shown) << "the document view keeps showing the last document";
  EXPECT_EQ(rig.view->pdfView().layoutPasses(), passes) << "a failed load ends the apply without the end steps";
}

TEST_F(Loading, PercentSignThatStartsNoEscapeIsOpenedAsWritten) {
  load(rig.folder.writePdf("100%.pdf", {{}}));
  EXPECT_TRUE(rig.view->pdfDocument());
}

TEST_F(Loading, LockedDocumentNeedsItsPassword) {
  const std::string plain = rig.folder.writePdf("plain.pdf", {{}});
  const std::string locked = rig.folder.writeEncrypted("locked.pdf", plain, "user", "owner");
  const std::string ownerOnly = rig.folder.writeEncrypted("owner.pdf", plain, "", "owner");
  // writeEncrypted returns an empty path when it could not make the encrypted files.
  if (locked.empty()) GTEST_SKIP() << "qpdf is not installed";

  PGWPdfViewProps p = defaultsWithPath(locked);
  load(p);
  p.password = "wrong";
  load(p);
  // A missing and a wrong user password give the same message, and no document reaches the
  // document view.
  EXPECT_EQ(rig.messages, (std::vector<std::string>(2, "error|Password required or incorrect password.")));
  EXPECT_FALSE(rig.view->pdfDocument());
  EXPECT_EQ(rig.documentsShown, 0);

  p.password = "user";
  load(p);
  EXPECT_TRUE(rig.view->pdfDocument());
  // defaultsWithPath leaves the password empty, so this load carries none.
  load(ownerOnly);
  EXPECT_TRUE(rig.view->pdfDocument()) << "a file with only an owner password opens without one";
  // Only the two password messages count as errors; both later loads succeed.
  EXPECT_EQ(rig.errors().size(), 2u);
}

TEST_F(Loading, BlobUrlsAreResolvedThroughTheCurrentBridge) {
  const std::string failed = "error|Load pdf failed. path=blob:doc";
  load("blob:doc");
  // The first three blob loads all fail with this same message, so below only the count is
  // checked.
  EXPECT_EQ(rig.messages.back(), failed) << "no bridge";

  pagewell::Bridge bridge;
  pagewell::Bridge::setCurrent(&bridge);
  load("blob:doc");
  EXPECT_EQ(rig.messages.size(), 2u) << "no blob module";

  auto blobs = std::make_shared<Blobs>();
  bridge.registerModule(pagewell::BlobModule::moduleName, blobs);
  load("blob:doc");
  EXPECT_EQ(rig.messages.size(), 3u) << "no bytes";

  const std::string bytes = makePdf({{}, {}});
  blobs->held["blob:doc"] = std::vector<uint8_t>(bytes.begin(), bytes.end());
  load("blob:doc");
  // Cleared before the asserts: an ASSERT failure returns early and would leave the stack-local
  // bridge installed as current.
  pagewell::Bridge::setCurrent(nullptr);
  ASSERT_TRUE(rig.view->pdfDocument());
  EXPECT_EQ(rig.view->pdfDocument()->pageCount(), 2);
  EXPECT_EQ(rig.errors().size(), 3u);
}

TEST_F(Loading, ClearedPathReportsAnEmptyPath) {
  load(rig.folder.writePdf("one.pdf", {{}}));
  // All-empty props clear the path, and the failure then reports an empty path.
  load(PGWPdfViewProps{});
  EXPECT_EQ(rig.errors(), (std::vector<std::string>{"error|Load pdf failed. path="}));
}

}  // namespace
