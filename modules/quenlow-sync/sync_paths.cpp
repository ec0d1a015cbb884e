/*
 * Builds the standard locations as lambdas that read the environment each time they are called, so
 * a changed variable takes effect at the next use.
 */
#include "modules/quenlow-sync/sync_paths.h"

#include <cstdlib>

#include "modules/quenlow-sync/cloud/container.h"

namespace {

std::filesystem::path home() {
  const char* h = std::getenv("HOME");
  // With HOME unset the base is empty, so a fallback such as ".cache" becomes a relative path.
  return h ? h : "";
}

std::filesystem::path xdg(const char* variable, const char* fallback) {
  const char* v = std::getenv(variable);
  // An empty variable counts as unset: XDG_CACHE_HOME="" gives home() / ".cache".
  return v && *v ? std::filesystem::path(v) : home() / fallback;
}

}  // namespace

SyncPaths SyncPaths::standard() {
  return {
      [] { return xdg("XDG_DATA_HOME", ".local/share") / "arbelune"; },
      [] { return xdg("XDG_DOCUMENTS_DIR", "Documents"); },
      [] { return cloud::defaultAccountFile(); },
      [] { return xdg("XDG_CACHE_HOME", ".cache") / "arbelune" / "cloud-assets"; },
  };
}
