#pragma once
// A cloud container as this device sees it: the account configuration file
// says which backend holds the user's private database, who the user is and
// which containers the application may use. The file is read afresh on every
// look-up, because editing it is how a user signs in, out or switches.

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "modules/quenlow-sync/cloud/database.h"
#include "modules/quenlow-sync/cloud/sync_engine.h"

namespace cloud {

class Container : public std::enable_shared_from_this<Container> {
 public:
  static std::shared_ptr<Container> open(std::string containerId, std::filesystem::path accountFile);

  const std::string& identifier() const { return id_; }
  // Answers once, on another thread, like the platform's account query.
  void accountStatus(std::function<void(AccountStatus, std::optional<CloudError>)> completion);
  // The private database's current account, for the engine.
  engine::AccountSnapshot currentAccount();

 private:
  Container(std::string containerId, std::filesystem::path accountFile);

  std::string id_;
  std::filesystem::path accountFile_;
  std::mutex mutex_;
  std::string cachedKey_;  // backend, location and user of the cached connection
  std::shared_ptr<Database> cached_;
};

// ${XDG_CONFIG_HOME:-~/.config}/arbelune/cloud-account.json
std::filesystem::path defaultAccountFile();

}  // namespace cloud
