/*
 * Turns a double into its shortest round-trip decimal text, naming NaN and the infinities, and
 * forcing a fractional part.
 */
#include "modules/quenlow-audio/desktop/double_text.h"

#include <charconv>
#include <cmath>

std::string zvDoubleText(double value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  char text[32];
  const auto end = std::to_chars(text, text + sizeof text, value).ptr;
  std::string out(text, end);
  // For example, 800 prints as "800" and becomes "800.0".
  if (out.find_first_of(".e") == std::string::npos) out += ".0";
  return out;
}
