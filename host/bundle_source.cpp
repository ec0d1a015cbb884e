/*
 * Loads a bundle's text from a local path: any location containing a scheme separator is refused
 * first, then anything not a regular file, and a failed read gets its own message.
 */
#include "host/bundle_source.h"

#include <filesystem>

#include "platform/outside_path.h"

namespace arbelune::host {

std::optional<std::string> readLocalBundle(const std::string& location, std::string& error) {
  if (location.find("://") != std::string::npos) {
    error = "only local files can be run";
    return std::nullopt;
  }
  std::error_code ec;
  if (!std::filesystem::is_regular_file(location, ec)) {
    error = ec ? ec.message() : "not a regular file";
    return std::nullopt;
  }
  auto content = platform::readRegularFile(location);
  if (!content) error = "cannot be read";
  return content;
}

}  // namespace arbelune::host
