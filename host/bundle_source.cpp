#include "host/bundle_source.h"

#include <filesystem>
#include <fstream>
#include <sstream>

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
  std::ifstream in(location, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  if (!in.good() && !in.eof()) {
    error = "cannot be read";
    return std::nullopt;
  }
  return content.str();
}

}  // namespace arbelune::host
