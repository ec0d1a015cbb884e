/*
 * Builds minimal PDF files as plain text for the tests. A Writer holds object bodies indexed by
 * object number. makeDocumentPdf reserves numbers for the catalog, the page tree, the font and
 * every page first, so pages, links and outline items can refer to objects whose bodies are
 * written later. It then fills each body and calls Writer::finish to append the cross-reference
 * table and trailer. The FixtureFolder methods save the result in a directory made by mkdtemp and
 * removed on destruction, and writeEncrypted runs qpdf through the shell.
 */
#include "pdf_fixture.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

namespace pagewell::testing {
namespace {

std::string number(double value) {
  std::ostringstream out;
  out << value;
  return out.str();
}

// Takes two corners, not a size. Callers turn a Rect into corners by adding width to x and height
// to y.
std::string box(double x1, double y1, double x2, double y2) {
  return "[" + number(x1) + " " + number(y1) + " " + number(x2) + " " + number(y2) + "]";
}

// /Length counts only the bytes of data, not the newlines around it. For example, "0 0 50 50 re f"
// gives /Length 14.
std::string stream(const std::string& dictionary, const std::string& data) {
  return "<< " + dictionary + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

class Writer {
 public:
  // Reserves an object number before its body is known.
  int reserve() {
    bodies_.emplace_back();
    return static_cast<int>(bodies_.size());
  }
  // The number must come from reserve. A reserved object that is never set is written with an
  // empty body.
  void set(int object, std::string body) { bodies_[object - 1] = std::move(body); }
  // Replaces the last occurrence of `tail` in an object's body.
  void patch(int object, const std::string& tail, const std::string& replacement) {
    std::string& body = bodies_[object - 1];
    // Uses rfind so that, when tail is " >>", the outer dictionary's final close is extended
    // rather than a nested dictionary's.
    body.replace(body.rfind(tail), tail.size(), replacement);
  }

  std::string finish(int root) const {
    // Each offset is taken just before its "N 0 obj" line, which is where the cross-reference
    // entry must point.
    std::string out = "%PDF-1.7\n";
    std::vector<size_t> offsets;
    for (size_t i = 0; i < bodies_.size(); ++i) {
      offsets.push_back(out.size());
      out += std::to_string(i + 1) + " 0 obj\n" + bodies_[i] + "\nendobj\n";
    }
    const size_t xref = out.size();
    // Entry 0 is the free-list head, so there are bodies + 1 entries. Every entry is exactly 20
    // bytes: ten digits, a space, five digits, a space, a flag, a space and a newline.
    out += "xref\n0 " + std::to_string(bodies_.size() + 1) + "\n0000000000 65535 f \n";
    for (size_t offset : offsets) {
      char line[32];
      std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
      out += line;
    }
    // startxref gives the byte offset of the "xref" keyword recorded above.
    out += "trailer\n<< /Size " + std::to_string(bodies_.size() + 1) + " /Root " + std::to_string(root) +
           " 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return out;
  }

 private:
  std::vector<std::string> bodies_;
};

std::string ref(int object) { return std::to_string(object) + " 0 R"; }

// A literal string with its delimiters escaped.
std::string literal(const std::string& text) {
  std::string out = "(";
  for (char c : text) {
    // Backslashes and both parentheses are escaped, so unbalanced brackets in a title or URI
    // cannot end the string early. For example, "a(b" becomes "(a\(b)".
    if (c == '(' || c == ')' || c == '\\') out += '\\';
    out += c;
  }
  return out + ")";
}

// A destination at the top-left corner of a page.
std::string topOf(int pageObject, const FixturePage& page) {
  // /XYZ takes left 0 and top at the page height, the top edge in PDF's upward y. A zoom of 0
  // keeps the viewer's current zoom.
  return "[" + ref(pageObject) + " /XYZ 0 " + number(page.height) + " 0]";
}

std::string linkAnnotation(Writer& pdf, const FixtureLink& link, const std::vector<int>& pageObjects,
                           const std::vector<FixturePage>& pages) {
  const Rect& a = link.area;
  // An empty uri means a jump to link.page. In that case .at throws std::out_of_range unless
  // link.page is a real page index, and the default -1 is not one.
  std::string action = link.uri.empty() ? "/Dest " + topOf(pageObjects.at(link.page), pages.at(link.page))
                                        : "/A << /S /URI /URI " + literal(link.uri) + " >>";
  const int annotation = pdf.reserve();
  pdf.set(annotation, "<< /Type /Annot /Subtype /Link /Rect " + box(a.x, a.y, a.x + a.width, a.y + a.height) +
                          " /Border [0 0 0] " + action + " >>");
  return ref(annotation);
}

// Writes the items of one outline level; returns their object numbers.
std::vector<int> outlineLevel(Writer& pdf, const std::vector<FixtureOutline>& items, int parent,
                              const std::vector<int>& pageObjects, const std::vector<FixturePage>& pages) {
  std::vector<int> objects;
  // All siblings are reserved before any body is written, so /Prev and /Next can name numbers not
  // yet set. Children are reserved later, inside the recursion, so each level's numbers are
  // consecutive.
  for (size_t i = 0; i < items.size(); ++i) objects.push_back(pdf.reserve());
  for (size_t i = 0; i < items.size(); ++i) {
    const FixtureOutline& item = items[i];
    std::string d = "<< /Title " + literal(item.title) + " /Parent " + ref(parent);
    if (i > 0) d += " /Prev " + ref(objects[i - 1]);
    if (i + 1 < items.size()) d += " /Next " + ref(objects[i + 1]);
    if (item.page >= 0) d += " /Dest " + topOf(pageObjects.at(item.page), pages.at(item.page));
    if (!item.uri.empty()) d += " /A << /S /URI /URI " + literal(item.uri) + " >>";
    if (!item.children.empty()) {
      const auto kids = outlineLevel(pdf, item.children, objects[i], pageObjects, pages);
      // /Count here is the number of direct children only, not of all descendants.
      d += " /First " + ref(kids.front()) + " /Last " + ref(kids.back()) + " /Count " + std::to_string(kids.size());
    }
    pdf.set(objects[i], d + " >>");
  }
  return objects;
}

std::string redSquareAnnotation(Writer& pdf) {
  const int appearance = pdf.reserve();
  // A 50 × 50 form filled with red. The annotation's /Rect [50 50 100 100] places it, so the
  // square shows wherever this stream is drawn.
  pdf.set(appearance, stream("/Type /XObject /Subtype /Form /BBox [0 0 50 50]", "1 0 0 rg 0 0 50 50 re f"));
  const int annotation = pdf.reserve();
  pdf.set(annotation, "<< /Type /Annot /Subtype /Square /Rect [50 50 100 100] /C [1 0 0] /IC [1 0 0] /F 4 /AP << /N " +
                          std::to_string(appearance) + " 0 R >> >>");
  return std::to_string(annotation) + " 0 R";
}

std::string scatteredCurves(const FixturePage& page) {
  // The generator is reseeded with 7 on every call, so any two pages with the same size and curve
  // count get identical curves.
  std::mt19937 random(7);
  const auto within = [&](double from, double to) { return std::uniform_real_distribution<double>(from, to)(random); };
  std::string drawing = " 1 J 1 j";
  for (int i = 0; i < page.curves; ++i) {
    // Every 20 curves a new random stroke colour and a line width between 0.2 and 1.5 are set.
    if (i % 20 == 0) {
      drawing += " " + number(within(0, 1)) + " " + number(within(0, 1)) + " " + number(within(0, 1)) + " RG " +
                 number(within(0.2, 1.5)) + " w";
    }
    // Each curve starts at a random point on the page. It then takes three random steps of up to
    // 12 points each, which become the two control points and the end point of one Bézier segment.
    double x = within(0, page.width), y = within(0, page.height);
    drawing += " " + number(x) + " " + number(y) + " m";
    for (int j = 0; j < 3; ++j) {
      x += within(-12, 12);
      y += within(-12, 12);
      drawing += " " + number(x) + " " + number(y);
    }
    drawing += " c S";
  }
  return drawing;
}

// An inline image: red, green, blue and white in each row, shifted a step each row.
std::string stretchedPicture(const FixturePage& page) {
  const char* colours[] = {"FF0000", "00FF00", "0000FF", "FFFFFF"};
  std::string pixels;
  for (int row = 0; row < 4; ++row) {
    // Colour (row + column) % 4 gives row 0 red, green, blue, white, and row 1 green, blue, white,
    // red, and so on.
    for (int column = 0; column < 4; ++column) pixels += colours[(row + column) % 4];
  }
  // The cm matrix maps the unit image square to the page width by half the page height, lifted by
  // half the height. On a 200 × 300 page that is y 150 to 300, the upper half, since PDF y runs
  // up. /I true asks for smoothing, /F /AHx means hex data, and ">" ends the hex data.
  return " q " + number(page.width) + " 0 0 " + number(page.height / 2) + " 0 " + number(page.height / 2) +
         " cm BI /W 4 /H 4 /CS /RGB /BPC 8 /I true /F /AHx ID " + pixels + "> EI Q";
}

}  // namespace

FixturePage sizedPage(double width, double height) {
  FixturePage page;
  page.width = width;
  page.height = height;
  return page;
}

FixturePage rotatedPage(int degrees) {
  FixturePage page;
  page.rotate = degrees;
  return page;
}

FixturePage croppedPage(const Rect& cropBox) {
  FixturePage page;
  page.cropBox = cropBox;
  return page;
}

FixturePage annotatedPage() {
  FixturePage page;
  page.redSquare = true;
  return page;
}

FixtureDocument viewerDocument() {
  FixturePage first = annotatedPage();
  first.text = "Hello page one | with bar";
  // The second link has an empty URI and page 2, so it jumps to the top of the third page.
  first.links = {{{20, 100, 60, 20}, "https://example.com/a?b=1"}, {{20, 40, 60, 20}, "", 2}};
  FixturePage third = rotatedPage(90);
  third.text = "Turned";
  FixtureDocument document;
  document.pages = {first, croppedPage({20, 30, 100, 120}), third};
  // The second top-level item has an empty title and page -1, so it carries no destination. Only
  // its child C1 points anywhere.
  document.outline = {{"A", 0, "", {{"A1", 1, "", {}}, {"A2", 2, "", {}}}},
                      {"", -1, "", {{"C1", 1, "", {}}}},
                      {"B", 1, "", {}},
                      {"Web", -1, "https://example.com", {}}};
  return document;
}

// No outline and no cycle: just the pages.
std::string makePdf(const std::vector<FixturePage>& pages) { return makeDocumentPdf(FixtureDocument{pages, {}, false}); }

std::string makeDocumentPdf(const FixtureDocument& document) {
  const std::vector<FixturePage>& pages = document.pages;
  Writer pdf;
  // Reserving these first makes the catalog object 1, the page tree 2 and the font 3. The pages
  // then take the next consecutive numbers.
  const int catalog = pdf.reserve();
  const int tree = pdf.reserve();
  const int font = pdf.reserve();
  pdf.set(font, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
  std::vector<int> pageObjects;
  // Every page number is reserved before any page body is written, so a link can point at a page
  // later in the list.
  for (size_t i = 0; i < pages.size(); ++i) pageObjects.push_back(pdf.reserve());
  std::string kids;
  for (size_t i = 0; i < pages.size(); ++i) {
    const FixturePage& page = pages[i];
    const int content = pdf.reserve();
    // A grey square so that rendered pages differ from the white around them.
    std::string drawing = page.tinted ? "0.9 g 0 0 " + number(page.width) + " " + number(page.height) + " re f " : "";
    if (page.picture) drawing += stretchedPicture(page);
    // Every page gets a 10 × 10 mid-grey square at the origin, drawn over any tint or picture and
    // under the curves and text.
    drawing += " 0.5 g 0 0 10 10 re f";
    drawing += scatteredCurves(page);
    // Font resource F1 is the Helvetica object declared above, and each page's resources name it.
    if (!page.text.empty()) drawing += " 0 g BT /F1 12 Tf 20 250 Td " + literal(page.text) + " Tj ET";
    pdf.set(content, stream("", drawing));
    std::string dictionary = "<< /Type /Page /Parent " + std::to_string(tree) +
                             " 0 R /MediaBox " + box(0, 0, page.width, page.height) +
                             " /Resources << /Font << /F1 " + ref(font) + " >> >>" +
                             " /Contents " + std::to_string(content) + " 0 R";
    if (page.cropBox) {
      const Rect& c = *page.cropBox;
      dictionary += " /CropBox " + box(c.x, c.y, c.x + c.width, c.y + c.height);
    }
    // Rotation 0 leaves out /Rotate, so the default applies.
    if (page.rotate) dictionary += " /Rotate " + std::to_string(page.rotate);
    std::string annotations;
    if (page.redSquare) annotations += redSquareAnnotation(pdf) + " ";
    for (const FixtureLink& link : page.links) annotations += linkAnnotation(pdf, link, pageObjects, pages) + " ";
    // A page with neither a red square nor links gets no /Annots entry.
    if (!annotations.empty()) dictionary += " /Annots [" + annotations + "]";
    pdf.set(pageObjects[i], dictionary + " >>");
    kids += ref(pageObjects[i]) + " ";
  }
  // /Count is the number of pages, which can be 0 for an empty Kids array.
  pdf.set(tree, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages.size()) + " >>");
  std::string root = "<< /Type /Catalog /Pages " + ref(tree);
  if (!document.outline.empty()) {
    // The outline root is reserved after all pages and their annotations, so it and its items take
    // the highest object numbers.
    const int outlines = pdf.reserve();
    const auto top = outlineLevel(pdf, document.outline, outlines, pageObjects, pages);
    pdf.set(outlines, "<< /Type /Outlines /First " + ref(top.front()) + " /Last " + ref(top.back()) + " /Count " +
                          std::to_string(top.size()) + " >>");
    if (document.cyclicOutline) {
      // Re-point the last item forward to the first, and the first down to itself.
      pdf.patch(top.back(), " >>", " /Next " + ref(top.front()) + " >>");
      pdf.patch(top.front(), " >>", " /First " + ref(top.front()) + " /Last " + ref(top.front()) + " /Count 1 >>");
    }
    root += " /Outlines " + ref(outlines);
  }
  pdf.set(catalog, root + " >>");
  return pdf.finish(catalog);
}

FixtureFolder::FixtureFolder() {
  // mkdtemp replaces the XXXXXX in place, which is why the string is mutable. Any failure aborts
  // the whole test process.
  std::string pattern = (std::filesystem::temp_directory_path() / "pagewell-XXXXXX").string();
  if (!mkdtemp(pattern.data())) std::abort();
  path_ = pattern;
}

FixtureFolder::~FixtureFolder() {
  std::error_code ignored;
  // The error_code overload keeps the destructor from throwing if removal fails.
  std::filesystem::remove_all(path_, ignored);
}

std::string FixtureFolder::write(const std::string& name, const std::string& bytes) const {
  const std::filesystem::path file = path_ / name;
  // The temporary stream is flushed and closed at the end of this statement, so the file is
  // complete when the path is returned. A failed write is not reported.
  std::ofstream(file, std::ios::binary) << bytes;
  return file.string();
}

std::string FixtureFolder::writePdf(const std::string& name, const std::vector<FixturePage>& pages) const {
  return write(name, makePdf(pages));
}

std::string FixtureFolder::writeDocument(const std::string& name, const FixtureDocument& document) const {
  return write(name, makeDocumentPdf(document));
}

std::string FixtureFolder::writeEncrypted(const std::string& name, const std::string& source, const std::string& user,
                                          const std::string& owner) const {
  const std::string target = (path_ / name).string();
  const std::string command = "qpdf --encrypt '" + user + "' '" + owner + "' 256 -- '" + source + "' '" + target +
                              "' >/dev/null 2>&1";
  // Any nonzero status from the shell, including when qpdf cannot be found, yields an empty string
  // instead of the target path.
  if (std::system(command.c_str()) != 0) return {};
  return target;
}

}  // namespace pagewell::testing
