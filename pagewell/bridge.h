#pragma once
// The host bridge as the viewer sees it: named bridge modules, among them the
// blob module that turns a "blob:" URL into the bytes it stands for. The host
// installs the current bridge (from any thread, before views use it and
// after the last is gone); the viewer asks for it on the main thread.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace pagewell {

class BridgeModule {
 public:
  virtual ~BridgeModule() = default;
};

class BlobModule : public BridgeModule {
 public:
  static constexpr const char* moduleName = "BlobModule";
  // None when the URL names no blob held by the host.
  virtual std::optional<std::vector<uint8_t>> resolve(const std::string& url) = 0;
};

class Bridge {
 public:
  void registerModule(const std::string& name, std::shared_ptr<BridgeModule> module);
  // Null when no module has that name.
  BridgeModule* module(const std::string& name) const;

  // The bridge of the running host, or null.
  static Bridge* current();
  static void setCurrent(Bridge* bridge);

 private:
  std::map<std::string, std::shared_ptr<BridgeModule>, std::less<>> modules_;
};

}  // namespace pagewell
