/*
 * Holds the version reported to feature checks in one replaceable string, and compares dotted
 * versions numerically, component by component.
 */
#include "pagewell/system_version.h"

#include <charconv>
#include <vector>

namespace pagewell {
namespace {

std::string installedVersion = "26.0";

std::vector<unsigned long> components(std::string_view version) {
  std::vector<unsigned long> parts;
  while (!version.empty()) {
    const size_t dot = version.find('.');
    const std::string_view part = version.substr(0, dot);
    unsigned long number = 0;
    // A part that does not start with a digit leaves number at 0, so "x.2" parses as {0, 2}.
    std::from_chars(part.data(), part.data() + part.size(), number);
    parts.push_back(number);
    if (dot == std::string_view::npos) break;
    version.remove_prefix(dot + 1);
  }
  return parts;
}

}  // namespace

std::string systemVersion() { return installedVersion; }

void setSystemVersion(std::string version) { installedVersion = std::move(version); }

bool versionAtLeast(std::string_view version, std::string_view minimum) {
  const auto have = components(version);
  const auto need = components(minimum);
  for (size_t i = 0; i < std::max(have.size(), need.size()); ++i) {
    const unsigned long a = i < have.size() ? have[i] : 0;
    const unsigned long b = i < need.size() ? need[i] : 0;
    // The first differing component decides: "11.0.1" against "12" compares 11 with 12 and answers
    // false.
    if (a != b) return a > b;
  }
  // Every component is equal once zeros pad the shorter one, so "11" counts as at least "11.0".
  return true;
}

bool systemVersionAtLeast(std::string_view minimum) { return versionAtLeast(installedVersion, minimum); }

}  // namespace pagewell
