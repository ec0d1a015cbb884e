// The file loader "PdfManager": its answers and refusals, the numbering of
// the table, the log line, and what it does with damaged files.

#include "pagewell/pdf_manager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <future>
#include <thread>

#include "pagewell/pdf_doc_refs.h"
#include "pagewell/pdf_document.h"
#include "pagewell/pgw_pdf_page_view.h"
#include "pdf_fixture.h"
#include "platform/system_log.h"
#include "tests/support/mutated_bytes.h"
#include "tests/support/outside_paths.h"

namespace {

using pagewell::testing::FixtureFolder;
using pagewell::testing::FixturePage;
using pagewell::testing::rotatedPage;
using pagewell::testing::sizedPage;

// What a call answered: the list it resolved with, or the message it rejected with.
struct Answer {
  // Left empty when the call was rejected. In that case error holds the message.
  std::optional<nm::Array> list;
  std::string error;
};

struct Loader : ::testing::Test {
  FixtureFolder folder;
  // Built with an empty HostContext pointer. describe() yields the module definition whose
  // loadFile function each test calls.
  std::shared_ptr<pagewell::PdfManager> manager = std::make_shared<pagewell::PdfManager>(std::weak_ptr<nm::HostContext>());
  nm::ModuleDefinition definition = manager->describe();
  std::vector<std::string> logged;

  void SetUp() override {
    // Captures every system log line for the test's checks. TearDown clears the sink so later
    // tests never write into this destroyed fixture.
    platform::setSystemLogSink([this](std::string_view line) { logged.emplace_back(line); });
  }
  void TearDown() override { platform::setSystemLogSink(nullptr); }

  Answer load(nm::Value path, nm::Value password = nullptr) {
    Answer answer;
    nm::Promise promise([&](nm::Settlement s) {
      // Every rejection must carry the unspecified error code, whatever its message.
      if (s.fulfilled) {
        answer.list = *s.value.getIf<nm::Array>();
      } else {
        EXPECT_EQ(s.code, nm::unspecifiedErrorCode);
        answer.error = s.message;
      }
    });
    // prepare returns a callable that is run at once. The check after it requires loadFile to
    // settle before returning.
    definition.findFunction("loadFile")->prepare({std::move(path), std::move(password)}, promise)();
    EXPECT_TRUE(promise.settled());
    return answer;
  }
};

TEST_F(Loader, AnswersAndRefusals) {
  const std::string plain = folder.writePdf("plain.pdf", {{}, {}});
  folder.writePdf("my file.pdf", {{}});
  folder.writePdf("100%.pdf", {{}});
  const std::string junk = folder.write("junk.pdf", "%PDF-1.7 but nothing after it");
  const std::string locked = folder.writeEncrypted("locked.pdf", plain, "user", "owner");
  const std::string ownerOnly = folder.writeEncrypted("owner.pdf", plain, "", "owner");
  ASSERT_FALSE(locked.empty()) << "qpdf is not installed";
  const std::string dir = folder.path().string() + "/";
  // The %20 stays as written, and the expected error repeats the path exactly as sent.
  const std::string missing = dir + "gone%20away.pdf";
  const struct {
    nm::Value path, password;
    std::string error;  // empty when it resolves
  } cases[] = {
      {"", nullptr, "Load pdf failed. path=null"},
      {nullptr, nullptr, "Load pdf failed. path=null"},
      {junk, nullptr, "Load pdf failed. path=" + junk},
      {missing, nullptr, "Load pdf failed. path=" + missing},  // as sent, not decoded
      {"https://example.com/score.pdf", nullptr, "Load pdf failed. path=https://example.com/score.pdf"},
      {dir + "my%20file.pdf", nullptr, ""},
      {dir + "100%.pdf", nullptr, ""},  // no valid escape: opened as written
      {locked, nullptr, "Password required or incorrect password."},
      {locked, "wrong", "Password required or incorrect password."},
      {locked, "user", ""},
      {locked, "owner", ""},
      {ownerOnly, nullptr, ""},  // only an owner password: opens without one
  };
  for (const auto& c : cases) {
    const Answer answer = load(c.path, c.password);
    SCOPED_TRACE(c.path.getIf<std::string>() ? *c.path.getIf<std::string>() : "(null)");
    EXPECT_EQ(answer.error, c.error);
    // A call either resolves with a list or rejects with a message, never both.
    EXPECT_EQ(answer.list.has_value(), c.error.empty());
  }
}

TEST_F(Loader, FirstPageSizeTurnsWithThePageAndIsLogged) {
  FixturePage turned = rotatedPage(90);
  turned.width = 600;
  turned.height = 400;
  // A 600 × 400 page turned 90 degrees is answered as file 0, 2 pages, 400 wide and 600 high, so
  // the first page's size is swapped with its rotation.
  const Answer rotated = load(folder.writePdf("rot90.pdf", {turned, {}}));
  EXPECT_EQ(rotated.list, (nm::Array{0, 2, 400, 600}));
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_TRUE(logged[0].starts_with("<0x")) << logged[0];
  EXPECT_NE(logged[0].find(" pdf_manager.cpp:("), std::string::npos) << logged[0];
  // Sizes are logged with six decimals, as %f formats them.
  EXPECT_TRUE(logged[0].ends_with(
      ")> Pdf loaded numberOfPages=2, fileNo=0, pageWidth=400.000000, pageHeight=600.000000"))
      << logged[0];

  // A crop box does not change the answer: it is the media box.
  FixturePage cropped = sizedPage(300, 500);
  cropped.cropBox = pagewell::Rect{10, 10, 100, 100};
  EXPECT_EQ(load(folder.writePdf("cropped.pdf", {cropped})).list, (nm::Array{1, 1, 300, 500}));
  // This is the third load on this manager, so it gets file number 2. An empty document reports
  // zero pages and a 0 × 0 size.
  EXPECT_EQ(load(folder.writePdf("empty.pdf", {})).list, (nm::Array{2, 0, 0, 0})) << "no page to measure";
}

TEST_F(Loader, NumbersRestartOnceALoaderGoes) {
  const std::string file = folder.writePdf("a.pdf", {{}});
  // Numbers are handed out in load order, starting at 0 for each manager.
  EXPECT_EQ(load(file).list->at(0), nm::Value(0));
  EXPECT_EQ(load(file).list->at(0), nm::Value(1)) << "the same file twice is two entries";
  // Destroying the manager empties the shared table, so file 0 is gone and a new manager starts
  // again at 0.
  manager.reset();
  EXPECT_FALSE(pagewell::pdfDocRefs::get(0));
  manager = std::make_shared<pagewell::PdfManager>(std::weak_ptr<nm::HostContext>());
  definition = manager->describe();
  EXPECT_EQ(load(file).list->at(0), nm::Value(0));
}

TEST_F(Loader, LoadsBesideDrawingAndTheTableGoingAway) {
  const std::string file = folder.writePdf("a.pdf", {{}, {}});
  load(file);
  pagewell::PGWPdfPageView view;
  view.setFileNo(0);
  view.setPage(1);
  view.setLegacyFrame({0, 0, 60, 80});
  // The thread loads 40 more times and then drops the manager while the main thread draws 40
  // times. The test passes if nothing crashes and the table ends empty.
  std::thread loads([&] {
    for (int i = 0; i < 40; ++i) load(file);
    manager.reset();  // drops the table while the page may be drawing
  });
  QImage canvas(60, 80, QImage::Format_ARGB32);
  for (int i = 0; i < 40; ++i) {
    QPainter painter(&canvas);
    pagewell::PainterDrawingContext context(painter);
    view.layer().drawInContext(context);
  }
  loads.join();
  EXPECT_FALSE(pagewell::pdfDocRefs::get(0));
}

// Paths that name no regular file are refused at once, with one line in the log.
TEST_F(Loader, PathsThatNameNoFileAreRefusedAtOnce) {
  testsupport::OutsidePaths paths;
  const std::string plain = folder.writePdf("plain.pdf", {{}});
  std::printf("\nWhat loadFile answered (and the refusals it logged):\n");
  for (const auto& kind : paths.forReading(plain)) {
    logged.clear();
    const auto started = std::chrono::steady_clock::now();
    // Opening a FIFO can block. If no answer comes within 10 seconds, releaseFifoReaders lets the
    // open finish so get() can return.
    auto answered = std::async(std::launch::async, [&] { return load(kind.path); });
    if (answered.wait_for(std::chrono::seconds(10)) != std::future_status::ready) paths.releaseFifoReaders();
    const Answer answer = answered.get();
    std::printf("%-12s | %s (%zu line%s) in %.1f ms\n", kind.name.c_str(), answer.list ? "a list" : "rejected",
                logged.size(), logged.size() == 1 ? "" : "s",
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count());
    EXPECT_FALSE(answer.list) << kind.name;
    EXPECT_EQ(answer.error, "Load pdf failed. path=" + kind.path) << kind.name;
    // Each refused path must log exactly one "[files] refused" line.
    EXPECT_EQ(std::count_if(logged.begin(), logged.end(), [](const std::string& l) { return l.starts_with("[files] refused"); }), 1)
        << kind.name;
    EXPECT_FALSE(pagewell::PdfDocument::openFile(kind.path)) << kind.name;
  }
}

// Bytes of a real file changed at random: every load answers in time, whatever
// opens can be drawn, rendered and read without crashing, and no descriptor is left open.
TEST_F(Loader, DamagedFilesAnswerOrFailCleanly) {
  const std::string original = pagewell::testing::makeDocumentPdf(pagewell::testing::viewerDocument());
  // A fixed seed gives the same 200 damaged files on every run.
  testsupport::ByteMutator mutator(20240611);
  // The descriptor count is taken before any load and compared again after the table is dropped at
  // the end.
  const size_t descriptors = testsupport::openDescriptorCount();
  int opened = 0;
  double worstMs = 0;
  for (int round = 0; round < 200; ++round) {
    const std::string path = folder.write("damaged.pdf", mutator.damaged(original, round));
    const auto started = std::chrono::steady_clock::now();
    const Answer answer = load(path);
    worstMs = std::max(worstMs, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count());
    if (!answer.list) {
      EXPECT_EQ(answer.error, "Load pdf failed. path=" + path);
      continue;
    }
    ++opened;
    pagewell::PGWPdfPageView view;
    // The file number is read from the list's first element, which is stored as a double.
    view.setFileNo(static_cast<int32_t>(*answer.list->at(0).getIf<double>()));
    view.setPage(1);
    view.setLegacyFrame({0, 0, 50, 70});
    QImage canvas(50, 70, QImage::Format_ARGB32);
    QPainter painter(&canvas);
    pagewell::PainterDrawingContext context(painter);
    view.layer().drawInContext(context);

    if (const auto document = pagewell::PdfDocument::openFile(path)) {
      (void)document->outlineRoot();
      for (int page = 0; page < document->pageCount(); ++page) {
        (void)document->links(page);
        (void)document->words(page);
        (void)document->render(page, 0.5);
      }
    }
  }
  std::printf("[ figures  ] PDF: 200 damaged files, %d opened, slowest load %.1f ms\n", opened, worstMs);
  EXPECT_LT(worstMs, 10000);
  EXPECT_GT(opened, 0) << "some damage is repaired on opening";
  // Dropping the table closes every loaded file before the descriptor counts are compared.
  pagewell::pdfDocRefs::drop();
  EXPECT_EQ(testsupport::openDescriptorCount(), descriptors);
}

}  // namespace
