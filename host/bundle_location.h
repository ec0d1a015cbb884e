#pragma once
// The application's resources: beside the executable (the build tree, or an
// install that keeps everything in bin/), else in ../share/arbelune (the
// install layout).

#include <filesystem>
#include <optional>
#include <string_view>

namespace arbelune::host {

std::optional<std::filesystem::path> findResource(const std::filesystem::path& executableDir, std::string_view name,
                                                  std::string_view extension);

}  // namespace arbelune::host
