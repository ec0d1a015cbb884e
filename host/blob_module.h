#pragma once
// The host bridge's blobs. JavaScript makes a blob from parts with
// "createFromParts"(parts, blobId) and lets it go with "release"(blobId); a
// part is {"type": "string", "data": text} (its UTF-8 bytes) or
// {"type": "blob", "data": {"blobId", "offset", "size"}} (a slice of another
// blob). The URL "blob:<blobId>?offset=<n>&size=<n>" names a slice (both
// keys optional: the whole blob), and native code such as the PDF viewer
// resolves it through the current bridge, which this module installs while
// it lives.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "modules/framework/module.h"
#include "pagewell/bridge.h"

namespace arbelune::host {

// Any thread.
class BlobStore final : public pagewell::BlobModule {
 public:
  void put(const std::string& blobId, std::vector<uint8_t> bytes);
  void release(const std::string& blobId);
  // A slice of a blob; none for an unknown blob or a slice past its end.
  std::optional<std::vector<uint8_t>> slice(const std::string& blobId, uint64_t offset,
                                            std::optional<uint64_t> size) const;
  std::optional<std::vector<uint8_t>> resolve(const std::string& url) override;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<const std::vector<uint8_t>>> blobs_;
};

class BlobBridgeModule final : public nm::Module {
 public:
  static constexpr const char* moduleName = "BlobModule";

  explicit BlobBridgeModule(std::weak_ptr<nm::HostContext> context);
  ~BlobBridgeModule() override;
  nm::ModuleDefinition definition() override;

  BlobStore& store() { return *store_; }

 private:
  std::shared_ptr<BlobStore> store_ = std::make_shared<BlobStore>();
  pagewell::Bridge bridge_;
};

std::shared_ptr<nm::Module> makeBlobBridgeModule(std::weak_ptr<nm::HostContext> context);

}  // namespace arbelune::host
