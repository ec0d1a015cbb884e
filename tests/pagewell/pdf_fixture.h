#pragma once
// Small PDF files written by hand for the viewer's tests: exact page boxes,
// rotations and annotations, which no drawing library lets us set directly.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "pagewell/geometry.h"

namespace pagewell::testing {

// A link annotation: to a web address, or to the top of a page (counted from 0).
struct FixtureLink {
  Rect area;  // in page space
  std::string uri;
  int page = -1;
};

struct FixturePage {
  double width = 200;
  double height = 300;
  std::optional<Rect> cropBox;  // in page space
  int rotate = 0;
  // A red square annotation over (50, 50)-(100, 100), drawn from its appearance stream.
  bool redSquare = false;
  // The whole media box filled light grey, under everything else.
  bool tinted = false;
  // One line of 12-point Helvetica whose baseline starts at (20, 250).
  std::string text;
  // This many short stroked curves in many colours, scattered over the page
  // from a fixed seed: a page slow to draw, with lines across any cut.
  int curves = 0;
  // A 4 × 4 colour image stretched over the page's upper half, smoothed.
  bool picture = false;
  std::vector<FixtureLink> links;
};

// An outline item: to a page (counted from 0), to a web address, or nowhere.
struct FixtureOutline {
  std::string title;
  int page = -1;
  std::string uri;
  std::vector<FixtureOutline> children;
};

struct FixtureDocument {
  std::vector<FixturePage> pages;
  std::vector<FixtureOutline> outline;
  // The last top-level item's /Next and the first's /First point back into
  // the list, as damaged files do.
  bool cyclicOutline = false;
};

// A portrait 200 × 300 page changed in one respect.
FixturePage sizedPage(double width, double height);
FixturePage rotatedPage(int degrees);
FixturePage croppedPage(const Rect& cropBox);
FixturePage annotatedPage();

// Three pages: page 1 has the text "Hello page one | with bar", a red square
// annotation, a link to https://example.com/a?b=1 over (20, 100)-(80, 120)
// and one to page 3 over (20, 40)-(80, 60); page 2 is cropped to
// (20, 30)-(120, 150); page 3 is turned 90 degrees. The outline is
// A {A1, A2}, an unlabelled item {C1}, B and the web item "Web".
FixtureDocument viewerDocument();

std::string makePdf(const std::vector<FixturePage>& pages);
std::string makeDocumentPdf(const FixtureDocument& document);

// A private folder for one test's files, removed with the object.
class FixtureFolder {
 public:
  FixtureFolder();
  ~FixtureFolder();
  FixtureFolder(const FixtureFolder&) = delete;
  FixtureFolder& operator=(const FixtureFolder&) = delete;

  std::string write(const std::string& name, const std::string& bytes) const;
  std::string writePdf(const std::string& name, const std::vector<FixturePage>& pages) const;
  std::string writeDocument(const std::string& name, const FixtureDocument& document) const;
  // A copy of `source` that needs the user password to open (AES-256); an
  // empty user password gives a file with only an owner password. Empty
  // when the encrypting tool is missing.
  std::string writeEncrypted(const std::string& name, const std::string& source, const std::string& user,
                             const std::string& owner) const;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace pagewell::testing
