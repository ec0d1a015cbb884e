/*
 * Keeps the bridge's blobs and lets JavaScript build and drop them. BlobStore maps ids to shared,
 * immutable byte vectors under one mutex; slice copies a range out, and resolve parses a blob URL
 * into id, offset and size before slicing. BlobBridgeModule owns a store and a bridge, registers
 * the store with the bridge and makes that bridge current, while its two JavaScript functions
 * share the store through a captured pointer.
 */
#include "host/blob_module.h"

#include <charconv>

#include "modules/framework/argument_error.h"

namespace arbelune::host {
namespace {

// Reads the whole text as an unsigned decimal; empty text, a sign, trailing characters or overflow
// give none.
std::optional<uint64_t> number(std::string_view text) {
  uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Refuses a missing or non-text field, naming it as in "createFromParts argument 0[2].type".
const std::string& textOf(const nm::Object& part, const char* key, const std::string& what) {
  const nm::Value* value = nm::find(part, key);
  const std::string* text = value ? value->getIf<std::string>() : nullptr;
  if (!text) nm::refuse(what + "." + key, "expected a string");
  return *text;
}

}  // namespace

void BlobStore::put(const std::string& blobId, std::vector<uint8_t> bytes) {
  std::lock_guard lock(mutex_);
  // An existing id is replaced; a slice already holding the old bytes keeps them.
  blobs_[blobId] = std::make_shared<const std::vector<uint8_t>>(std::move(bytes));
}

void BlobStore::release(const std::string& blobId) {
  std::lock_guard lock(mutex_);
  blobs_.erase(blobId);
}

std::optional<std::vector<uint8_t>> BlobStore::slice(const std::string& blobId, uint64_t offset,
                                                     std::optional<uint64_t> size) const {
  // Only the pointer is taken under the lock; the copy below runs outside it, and a release
  // meanwhile cannot free these bytes.
  std::shared_ptr<const std::vector<uint8_t>> blob;
  {
    std::lock_guard lock(mutex_);
    const auto found = blobs_.find(blobId);
    if (found == blobs_.end()) return std::nullopt;
    blob = found->second;
  }
  // An offset equal to the size gives an empty slice. With 10 bytes and offset 4, no size gives 6
  // bytes and size 7 gives none.
  if (offset > blob->size()) return std::nullopt;
  const uint64_t available = blob->size() - offset;
  const uint64_t length = size.value_or(available);
  if (length > available) return std::nullopt;
  return std::vector<uint8_t>(blob->begin() + offset, blob->begin() + offset + length);
}

std::optional<std::vector<uint8_t>> BlobStore::resolve(const std::string& url) {
  constexpr std::string_view scheme = "blob:";
  if (!url.starts_with(scheme)) return std::nullopt;
  const std::string_view rest = std::string_view(url).substr(scheme.size());
  const size_t question = rest.find('?');
  const std::string blobId(rest.substr(0, question));
  uint64_t offset = 0;
  std::optional<uint64_t> size;
  std::string_view query = question == std::string_view::npos ? std::string_view() : rest.substr(question + 1);
  // Keys other than offset and size are skipped; a repeated key keeps its last value.
  // "blob:abc?offset=2&size=3" slices 3 bytes from byte 2 of "abc".
  while (!query.empty()) {
    const size_t amp = query.find('&');
    const std::string_view item = query.substr(0, amp);
    const size_t equals = item.find('=');
    const std::string_view key = item.substr(0, equals);
    const std::optional<uint64_t> value =
        equals == std::string_view::npos ? std::nullopt : number(item.substr(equals + 1));
    if (key == "offset" || key == "size") {
      if (!value) return std::nullopt;  // a slice that cannot be read names no bytes
      (key == "offset" ? offset : size.emplace()) = *value;
    }
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
  }
  return slice(blobId, offset, size);
}

BlobBridgeModule::BlobBridgeModule(std::weak_ptr<nm::HostContext> context) : nm::Module(std::move(context)) {
  bridge_.registerModule(pagewell::BlobModule::moduleName, store_);
  pagewell::Bridge::setCurrent(&bridge_);
}

BlobBridgeModule::~BlobBridgeModule() {
  // Clears the current bridge only if it is still this one, so a newer module's bridge stays
  // installed.
  if (pagewell::Bridge::current() == &bridge_) pagewell::Bridge::setCurrent(nullptr);
}

nm::ModuleDefinition BlobBridgeModule::definition() {
  nm::ModuleDefinition d(moduleName);
  // Parts declared as objects: a host refuses anything else at the first
  // such element, before it converts the rest of the list.
  d.function("createFromParts", [store = store_](std::vector<nm::Object> parts, std::string blobId) {
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i < parts.size(); ++i) {
      const std::string what = "createFromParts argument 0[" + std::to_string(i) + "]";
      const nm::Object& part = parts[i];
      const std::string& type = textOf(part, "type", what);
      const nm::Value* data = nm::find(part, "data");
      if (type == "string" && data && data->isString()) {
        const std::string& text = *data->getIf<std::string>();
        bytes.insert(bytes.end(), text.begin(), text.end());
      } else if (type == "blob" && data && data->isObject()) {
        // blobId is required; a missing offset means 0 and a missing or undefined size the rest of
        // the blob.
        const nm::Object& ref = *data->getIf<nm::Object>();
        const nm::Value* offset = nm::find(ref, "offset");
        const nm::Value* size = nm::find(ref, "size");
        const auto piece = store->slice(
            textOf(ref, "blobId", what + ".data"), offset ? nm::fromValue<uint64_t>(*offset, what + ".data.offset") : 0,
            size && !size->isUndefined() ? std::optional(nm::fromValue<uint64_t>(*size, what + ".data.size"))
                                         : std::nullopt);
        if (!piece) nm::refuse(what, "names no blob, or a slice past its end");
        bytes.insert(bytes.end(), piece->begin(), piece->end());
      } else {
        nm::refuse(what, "expected a string part or a blob part");
      }
    }
    // Stored only after every part is read, so a part may slice the earlier blob under this same
    // id.
    store->put(blobId, std::move(bytes));
  });
  d.function("release", [store = store_](std::string blobId) { store->release(blobId); });
  return d;
}

std::shared_ptr<nm::Module> makeBlobBridgeModule(std::weak_ptr<nm::HostContext> context) {
  return std::make_shared<BlobBridgeModule>(std::move(context));
}

}  // namespace arbelune::host
