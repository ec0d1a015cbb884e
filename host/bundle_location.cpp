/*
 * Finds name.extension beside the executable, else in ../share/arbelune beside it, and returns the
 * first regular file found, normalised; none if neither exists.
 */
#include "host/bundle_location.h"

#include <string>

namespace arbelune::host {

std::optional<std::filesystem::path> findResource(const std::filesystem::path& executableDir, std::string_view name,
                                                  std::string_view extension) {
  const std::string file = std::string(name) + "." + std::string(extension);
  for (const auto& candidate : {executableDir / file, executableDir / ".." / "share" / "arbelune" / file}) {
    std::error_code ec;
    // A filesystem error counts as not found.
    if (std::filesystem::is_regular_file(candidate, ec)) return candidate.lexically_normal();
  }
  return std::nullopt;
}

}  // namespace arbelune::host
