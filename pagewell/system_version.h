#pragma once
// The operating-system version the viewer reports to its feature checks.
// This desktop build runs on every supported system, so it answers a fixed
// modern version; tests set an older one to reach the refusal paths.

#include <string>
#include <string_view>

namespace pagewell {

std::string systemVersion();
void setSystemVersion(std::string version);
// Numeric, component by component ("11.0" < "11.0.1" < "12"); a missing component counts as 0.
bool systemVersionAtLeast(std::string_view minimum);
bool versionAtLeast(std::string_view version, std::string_view minimum);

}  // namespace pagewell
