#pragma once
// The user's defaults: a small store of named JSON values that other programs
// of the user may write too, so every look-up reads it afresh.
//
// The standard store is one JSON object in
// ${XDG_CONFIG_HOME:-~/.config}/arbelune/user-defaults.json, mode 0600. A
// missing or unreadable file counts as empty, and so does anything else at
// that path: a folder, a FIFO, a device, a file over 1 MiB, or JSON nested
// too deeply. A change replaces the whole file (a temporary file in the same
// folder, then a rename) under an advisory lock on the folder, so a reader
// sees the old file or the new one.

#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace platform {

class UserDefaults {
 public:
  virtual ~UserDefaults() = default;
  virtual std::optional<nlohmann::json> objectForKey(std::string_view key) = 0;
  // Leaves the store untouched when it holds no such key.
  virtual void removeObjectForKey(std::string_view key) = 0;
};

class JsonFileUserDefaults final : public UserDefaults {
 public:
  explicit JsonFileUserDefaults(std::filesystem::path file) : file_(std::move(file)) {}
  // ${XDG_CONFIG_HOME:-$HOME/.config}/arbelune/user-defaults.json
  static std::filesystem::path standardPath();

  std::optional<nlohmann::json> objectForKey(std::string_view key) override;
  void removeObjectForKey(std::string_view key) override;

 private:
  const std::filesystem::path file_;
};

// The process's store at the standard path.
std::shared_ptr<UserDefaults> standardUserDefaults();

}  // namespace platform
