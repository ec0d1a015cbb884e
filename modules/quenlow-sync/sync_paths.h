#pragma once
// Where the sync keeps its files. Each location is worked out afresh at every
// use; tests replace the functions with folders of their own.

#include <filesystem>
#include <functional>

struct SyncPaths {
  std::function<std::filesystem::path()> applicationSupport;  // ${XDG_DATA_HOME:-~/.local/share}/arbelune
  std::function<std::filesystem::path()> documents;           // $XDG_DOCUMENTS_DIR or ~/Documents
  std::function<std::filesystem::path()> accountFile;         // ${XDG_CONFIG_HOME:-~/.config}/arbelune/cloud-account.json
  std::function<std::filesystem::path()> assetCache;          // ${XDG_CACHE_HOME:-~/.cache}/arbelune/cloud-assets

  static SyncPaths standard();
  std::filesystem::path stateFolder() const { return applicationSupport() / "QuenlowSync"; }
};
