/*
 * Gathers the files of one drop and reports them together. performDrop makes a shared DropRun and
 * starts loading each data item. collect keeps in-place files by path and skips folders, and it
 * copies every other file with zvCopyIntoOwnFolder. The last leave() posts one "onDropFiles" to
 * the main queue, through a weak pointer so nothing is sent once the view is gone. zvSafeFileName
 * and zvNameListLiteral shape names for staging and for the log.
 */
#include "modules/quenlow-audio/views/quenlow_drop_view.h"

#include <atomic>
#include <mutex>
#include <utility>

#include "modules/framework/utf8.h"
#include "modules/quenlow-audio/views/drop_copy.h"
#include "modules/quenlow-audio/zv_temp_dir.h"
#include "platform/uuid_text.h"

namespace {

// This is the byte limit for one path component that zvSafeFileName keeps.
constexpr size_t kMaxNameBytes = 255;

// One drop while its items load: the list, the lock that guards it, and the
// group count that the drop itself holds one of until every item has started.
struct DropRun {
  std::filesystem::path folder;  // made by the first copy
  std::filesystem::path log;
  std::mutex lock;
  std::vector<nm::Object> files;  // in the order the items finished
  std::atomic<int> pending{1};
  std::function<void()> notify;

  // Each loading item holds one count. The drop's own count starts at 1, so notify cannot fire
  // while items are still being started.
  void enter() { pending.fetch_add(1); }
  void leave() {
    // Only the call that takes the count from 1 to 0 calls notify, so notify runs exactly once per
    // drop.
    if (pending.fetch_sub(1) == 1) notify();
  }
  void add(const std::filesystem::path& path, const std::string& name) {
    std::lock_guard guard(lock);
    files.push_back({{"path", nm::utf8::sanitize(path.string())}, {"name", nm::utf8::sanitize(name)}});
  }
};

void collect(DropRun& run, const std::optional<std::filesystem::path>& file, bool inPlace) {
  // A failed load gives no file and is skipped without a log line.
  if (!file) return;
  const std::string name = file->filename().string();
  if (inPlace) {
    std::error_code ignored;
    if (std::filesystem::is_directory(*file, ignored)) {  // a folder, or a link to one
      zvDebugLog("drop skipped folder: " + zvNameListLiteral({name}), run.log);
      return;
    }
    run.add(*file, name);
    return;
  }
  std::string failure;
  // Copies go to run.folder/<UUID>/<name>, which is made on first use.
  if (const auto copy = zvCopyIntoOwnFolder(*file, run.folder, failure)) {
    run.add(*copy, name);
  } else {
    zvDebugLog("drop copy failed: " + failure, run.log);
  }
}

}  // namespace

QuenlowDropView::QuenlowDropView(platform::DispatchQueue& mainQueue, std::filesystem::path tempDir,
                                 std::filesystem::path log)
    : mainQueue_(mainQueue),
      tempDir_(std::move(tempDir)),
      log_(std::move(log)),
      self_(std::make_shared<const QuenlowDropView*>(this)) {}

QuenlowDropView::~QuenlowDropView() = default;

std::filesystem::path QuenlowDropView::defaultTempDir() { return zvTempDir(); }

bool QuenlowDropView::canHandle(const Items& items) {
  for (const auto& item : items) {
    if (item->conformsTo(kTypeData) || item->conformsTo(kTypeFileUrl)) return true;
  }
  return false;
}

void QuenlowDropView::performDrop(const Items& items) {
  auto run = std::make_shared<DropRun>();
  // An empty temporary folder stays empty, so every copy fails with "there is no temporary folder"
  // while in-place files are still reported.
  run->folder = tempDir_.empty() ? tempDir_ : tempDir_ / ("zv-drop-" + platform::randomUuidText());
  run->log = log_;
  // Runs once, on the thread of the item that finished last (or here).
  run->notify = [&queue = mainQueue_, weak = std::weak_ptr<const QuenlowDropView*>(self_), run = run.get()] {
    std::vector<nm::Object> files;
    {
      std::lock_guard guard(run->lock);
      // The list is moved out under the lock, and the main queue gets it by value.
      files = std::move(run->files);
    }
    queue.post([weak, files = std::move(files), log = run->log] {
      const auto self = weak.lock();
      // If the view is gone or no file was collected, no event is sent.
      if (!self || files.empty()) return;
      std::vector<std::string> names;
      nm::Array list;
      for (const nm::Object& file : files) {
        names.push_back(*nm::find(file, "name")->getIf<std::string>());
        list.emplace_back(file);
      }
      zvDebugLog("drop delivered: " + zvNameListLiteral(names), log);
      (*self)->eventSender("onDropFiles")({{"files", std::move(list)}});
    });
  };
  for (const auto& item : items) {
    // Items that do not offer "public.data" take no count and are never loaded.
    if (!item->conformsTo(kTypeData)) continue;
    run->enter();
    item->loadInPlaceFile(kTypeData, [run](std::optional<std::filesystem::path> file, bool inPlace) {
      collect(*run, file, inPlace);
      run->leave();
    });
  }
  // For example, with two items the count goes 1, 2, 3 and then down. Whichever leave() reaches 0
  // notifies. With no items that is this call, and nothing is sent.
  run->leave();  // the drop's own hold: the group may notify from here on
}

std::string zvSafeFileName(std::string_view suggested) {
  std::string name;
  for (const char c : suggested) {
    const auto byte = static_cast<unsigned char>(c);
    // Removes '/' and control bytes, e.g. "a/b\n.txt" gives "ab.txt".
    if (c == '/' || byte < 0x20 || byte == 0x7f) continue;
    name += c;
  }
  name = nm::utf8::sanitize(std::move(name));
  if (name.size() > kMaxNameBytes) {
    size_t end = kMaxNameBytes;
    while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) --end;  // whole characters only
    name.resize(end);
  }
  // A name emptied by filtering is also replaced by "dropped".
  if (name.empty() || name == "." || name == "..") return "dropped";
  return name;
}

std::string zvNameListLiteral(const std::vector<std::string>& names) {
  std::string out = "[";
  for (size_t i = 0; i < names.size(); ++i) {
    if (i) out += ", ";
    out += '"';
    for (const char c : names[i]) {
      // A quote or backslash gets a backslash, e.g. a"b gives "a\"b". Control characters are
      // escaped after this over the whole text, before the closing bracket.
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    out += '"';
  }
  return zvEscapeControls(out) + "]";
}
