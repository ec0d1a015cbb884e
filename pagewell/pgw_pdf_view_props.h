#pragma once
// The props record JavaScript's declaration of the component generates. It
// has no initialisers on purpose: a prop that JavaScript leaves out arrives
// as zero, false or the empty text, not as the view's own default.

#include <cstdint>
#include <string>

namespace pagewell {

struct PGWPdfViewProps {
  std::string path;
  int32_t page;
  double scale;
  double minScale;
  double maxScale;
  bool horizontal;
  bool enablePaging;
  bool enableRTL;
  bool enableAnnotationRendering;
  bool showsHorizontalScrollIndicator;
  bool showsVerticalScrollIndicator;
  bool scrollEnabled;
  bool enableAntialiasing;
  bool enableDoubleTapZoom;
  int32_t fitPolicy;
  int32_t spacing;
  std::string password;
  bool singlePage;
};

}  // namespace pagewell
