// Renders one file as "renderBackingFmt" does and prints the wall time:
//   bench_render_file IN OUT RATE CENTS FORMAT
// prints "render_ms N duration_s D", or exits 1 when the render answers null.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "modules/quenlow-audio/render/backing_render.h"

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: %s IN OUT RATE CENTS FORMAT\n", argv[0]);
    return 2;
  }
  const auto start = std::chrono::steady_clock::now();
  const auto rendered = renderBackingFile(argv[1], argv[2], std::atof(argv[3]), std::atof(argv[4]), std::string(argv[5]));
  const auto ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  if (!rendered) {
    std::fprintf(stderr, "render failed\n");
    return 1;
  }
  std::printf("render_ms %.0f duration_s %.6f\n", ms, rendered->durationSec);
  return 0;
}
