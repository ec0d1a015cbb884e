#pragma once
// Reading a JavaScript bundle for a host. A bundle runs as trusted code, so
// it is only ever a local file, never a network location.

#include <optional>
#include <string>

namespace arbelune::host {

// The file's contents, or empty with `error` saying why ("only local files
// can be run", "not a regular file", the system's message, "cannot be read").
std::optional<std::string> readLocalBundle(const std::string& location, std::string& error);

}  // namespace arbelune::host
