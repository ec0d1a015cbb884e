#include "pdf_fixture.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace pagewell::testing {
namespace {

std::string number(double value) {
  std::ostringstream out;
  out << value;
  return out.str();
}

std::string box(double x1, double y1, double x2, double y2) {
  return "[" + number(x1) + " " + number(y1) + " " + number(x2) + " " + number(y2) + "]";
}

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
  void set(int object, std::string body) { bodies_[object - 1] = std::move(body); }

  std::string finish(int root) const {
    std::string out = "%PDF-1.7\n";
    std::vector<size_t> offsets;
    for (size_t i = 0; i < bodies_.size(); ++i) {
      offsets.push_back(out.size());
      out += std::to_string(i + 1) + " 0 obj\n" + bodies_[i] + "\nendobj\n";
    }
    const size_t xref = out.size();
    out += "xref\n0 " + std::to_string(bodies_.size() + 1) + "\n0000000000 65535 f \n";
    for (size_t offset : offsets) {
      char line[32];
      std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
      out += line;
    }
    out += "trailer\n<< /Size " + std::to_string(bodies_.size() + 1) + " /Root " + std::to_string(root) +
           " 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return out;
  }

 private:
  std::vector<std::string> bodies_;
};

std::string redSquareAnnotation(Writer& pdf) {
  const int appearance = pdf.reserve();
  pdf.set(appearance, stream("/Type /XObject /Subtype /Form /BBox [0 0 50 50]", "1 0 0 rg 0 0 50 50 re f"));
  const int annotation = pdf.reserve();
  pdf.set(annotation, "<< /Type /Annot /Subtype /Square /Rect [50 50 100 100] /C [1 0 0] /IC [1 0 0] /F 4 /AP << /N " +
                          std::to_string(appearance) + " 0 R >> >>");
  return std::to_string(annotation) + " 0 R";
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

std::string makePdf(const std::vector<FixturePage>& pages) {
  Writer pdf;
  const int catalog = pdf.reserve();
  const int tree = pdf.reserve();
  std::string kids;
  for (const FixturePage& page : pages) {
    const int content = pdf.reserve();
    // A grey frame so that rendered pages differ from the white around them.
    pdf.set(content, stream("", "0.5 g 0 0 10 10 re f"));
    std::string dictionary = "<< /Type /Page /Parent " + std::to_string(tree) +
                             " 0 R /MediaBox " + box(0, 0, page.width, page.height) +
                             " /Contents " + std::to_string(content) + " 0 R";
    if (page.cropBox) {
      const Rect& c = *page.cropBox;
      dictionary += " /CropBox " + box(c.x, c.y, c.x + c.width, c.y + c.height);
    }
    if (page.rotate) dictionary += " /Rotate " + std::to_string(page.rotate);
    if (page.redSquare) dictionary += " /Annots [" + redSquareAnnotation(pdf) + "]";
    const int object = pdf.reserve();
    pdf.set(object, dictionary + " >>");
    kids += std::to_string(object) + " 0 R ";
  }
  pdf.set(tree, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages.size()) + " >>");
  pdf.set(catalog, "<< /Type /Catalog /Pages " + std::to_string(tree) + " 0 R >>");
  return pdf.finish(catalog);
}

FixtureFolder::FixtureFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "pagewell-XXXXXX").string();
  if (!mkdtemp(pattern.data())) std::abort();
  path_ = pattern;
}

FixtureFolder::~FixtureFolder() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string FixtureFolder::write(const std::string& name, const std::string& bytes) const {
  const std::filesystem::path file = path_ / name;
  std::ofstream(file, std::ios::binary) << bytes;
  return file.string();
}

std::string FixtureFolder::writePdf(const std::string& name, const std::vector<FixturePage>& pages) const {
  return write(name, makePdf(pages));
}

std::string FixtureFolder::writeEncrypted(const std::string& name, const std::string& source, const std::string& user,
                                          const std::string& owner) const {
  const std::string target = (path_ / name).string();
  const std::string command = "qpdf --encrypt '" + user + "' '" + owner + "' 256 -- '" + source + "' '" + target +
                              "' >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) return {};
  return target;
}

}  // namespace pagewell::testing
