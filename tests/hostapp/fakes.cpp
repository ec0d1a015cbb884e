/*
 * Renders a colour as log text, e.g. every channel 1 gives 1.000/1.000/1.000/1.0.
 */
#include "tests/hostapp/fakes.h"

#include <cstdio>

namespace arbelune::testing {

std::string describe(host::Rgba c) {
  char text[64];
  std::snprintf(text, sizeof text, "%.3f/%.3f/%.3f/%.1f", c.red, c.green, c.blue, c.alpha);
  return text;
}

}  // namespace arbelune::testing
