#include "modules/quenlow-sync/cloud/container.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "modules/quenlow-sync/cloud/sqlite_database.h"
#include "platform/dispatch.h"

namespace cloud {
namespace {

engine::AccountSnapshot unavailable(AccountStatus status, int code, std::string why) {
  return {status, {}, nullptr, CloudError{code, std::move(why), nullptr}};
}

}  // namespace

std::filesystem::path defaultAccountFile() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  const char* home = std::getenv("HOME");
  std::filesystem::path base = config && *config ? std::filesystem::path(config)
                                                 : std::filesystem::path(home ? home : "") / ".config";
  return base / "arbelune" / "cloud-account.json";
}

std::shared_ptr<Container> Container::open(std::string containerId, std::filesystem::path accountFile) {
  return std::shared_ptr<Container>(new Container(std::move(containerId), std::move(accountFile)));
}

Container::Container(std::string containerId, std::filesystem::path accountFile)
    : id_(std::move(containerId)), accountFile_(std::move(accountFile)) {}

void Container::accountStatus(std::function<void(AccountStatus, std::optional<CloudError>)> completion) {
  platform::globalQueue().post([self = shared_from_this(), completion = std::move(completion)] {
    auto account = self->currentAccount();
    completion(account.status, account.failure);
  });
}

engine::AccountSnapshot Container::currentAccount() {
  std::ifstream in(accountFile_);
  if (!in) return unavailable(AccountStatus::noAccount, kNotAuthenticated, "no cloud account is signed in");
  std::stringstream text;
  text << in.rdbuf();
  const auto config = nlohmann::json::parse(text.str(), nullptr, false);
  if (!config.is_object()) {
    return unavailable(AccountStatus::couldNotDetermine, kNetworkFailure, "the account configuration is unreadable");
  }
  const std::string user = config.value("user", "");
  if (user.empty()) return unavailable(AccountStatus::noAccount, kNotAuthenticated, "no cloud account is signed in");
  const auto containers = config.value("containers", nlohmann::json::array());
  if (std::find(containers.begin(), containers.end(), id_) == containers.end()) {
    return unavailable(AccountStatus::couldNotDetermine, kBadContainer, "the container is not available to this application");
  }
  const std::string backend = config.value("backend", "sqlite");
  if (backend != "sqlite") {
    return unavailable(AccountStatus::couldNotDetermine, kNetworkUnavailable, "the cloud backend is not available");
  }
  const std::string path = config.value("path", "");
  const std::string key = backend + '\n' + path + '\n' + user;
  std::lock_guard lock(mutex_);
  if (key != cachedKey_ || !cached_) {
    cached_ = SqliteDatabase::open(path, user, id_);
    cachedKey_ = key;
  }
  if (!cached_) return unavailable(AccountStatus::couldNotDetermine, kNetworkFailure, "the cloud store cannot be opened");
  const AccountStatus status = cached_->accountStatus();
  if (status != AccountStatus::available) {
    return {status, user, nullptr, CloudError{kNotAuthenticated, "the cloud account may not be used", nullptr}};
  }
  return {status, user, cached_, std::nullopt};
}

}  // namespace cloud
