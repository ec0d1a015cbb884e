#pragma once
// The view that accepts files dropped from the desktop and reports them in
// one "onDropFiles" {"files": [{"path", "name"}]}. A file the drag gives in
// place is reported by its own path; any other file is copied first, into
// <per-user temporary folder>/zv-drop-<UUID>/<UUID>/<name>, so that equal
// names never collide. Loading runs on the item providers' threads; the
// delivery comes back to the main queue, and only while the view lives.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "modules/framework/view_def.h"
#include "modules/quenlow-audio/desktop/zv_debug_log.h"
#include "platform/dispatch.h"

inline constexpr const char* kTypeData = "public.data";
inline constexpr const char* kTypeFileUrl = "public.file-url";

// One dragged item, as the toolkit half offers it.
class DropItemProvider {
 public:
  // `inPlace`: the file is the original, not a copy made for this drop.
  using Loaded = std::function<void(std::optional<std::filesystem::path> file, bool inPlace)>;

  virtual ~DropItemProvider() = default;
  virtual bool conformsTo(std::string_view typeIdentifier) const = 0;
  // Calls `loaded` once, on whatever thread it loads on; a copy made for the
  // call may be deleted as soon as `loaded` returns.
  virtual void loadInPlaceFile(std::string_view typeIdentifier, Loaded loaded) = 0;
};

class QuenlowDropView : public nm::NativeView {
 public:
  static constexpr const char* viewName = "QuenlowDropView";
  using Items = std::vector<std::shared_ptr<DropItemProvider>>;

  // `tempDir`: the per-user temporary folder; `log`: the diagnostic log.
  explicit QuenlowDropView(platform::DispatchQueue& mainQueue = platform::mainQueue(),
                           std::filesystem::path tempDir = defaultTempDir(),
                           std::filesystem::path log = kDebugLogPath);
  ~QuenlowDropView() override;

  // A drop is taken when an item conforms to "public.data" or "public.file-url".
  static bool canHandle(const Items& items);
  // Main thread. Items conforming to "public.data" are loaded; others are skipped.
  void performDrop(const Items& items);

 private:
  static std::filesystem::path defaultTempDir();

  platform::DispatchQueue& mainQueue_;
  const std::filesystem::path tempDir_;
  const std::filesystem::path log_;
  // Held weakly by deliveries, which do nothing once the view is gone.
  std::shared_ptr<const QuenlowDropView*> self_;
};

// The one name a drag source suggests for data without a file, made safe as
// a single path component: no '/', NUL or control characters, at most 255
// bytes; "", "." and ".." become "dropped".
std::string zvSafeFileName(std::string_view suggested);

// Names as a list literal for the log: ["a", "b"], with quotes, backslashes
// and control characters escaped so that a name cannot break the line.
std::string zvNameListLiteral(const std::vector<std::string>& names);
