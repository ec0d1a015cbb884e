/*
 * Works out the signed-in account from a user-edited JSON file each time currentAccount() runs. It
 * reads the file, picks a backend and user, checks that the container is listed, and then opens or
 * reuses a Database cached under mutex_ and keyed by backend, location and user. accountStatus()
 * does the same on the global queue and passes on only the status and error. Each refusal becomes
 * a snapshot with no database: noAccount with kNotAuthenticated when nobody is signed in, and
 * couldNotDetermine with a network or container code otherwise.
 */
#include "modules/quenlow-sync/cloud/container.h"

#include <cstdlib>

#include "modules/quenlow-sync/cloud/postgres_database.h"
#include "modules/quenlow-sync/cloud/secret_password.h"
#include "modules/quenlow-sync/cloud/sqlite_database.h"
#include "platform/dispatch.h"
#include "platform/outside_json.h"
#include "platform/outside_path.h"

namespace cloud {
namespace {

// A snapshot with no user and no database, carrying the given status and error.
engine::AccountSnapshot unavailable(AccountStatus status, int code, std::string why) {
  return {status, {}, nullptr, CloudError{code, std::move(why), nullptr}};
}

// A hand-edited file may hold anything: a mistyped entry counts as absent.
std::string textField(const nlohmann::json& config, const char* key) {
  // A key that is missing or not a string gives an empty string.
  auto it = config.find(key);
  return it != config.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Where the account's private database lives, as the file's backend says.
struct StoreChoice {
  std::string user;     // empty: no account is signed in
  std::string key;      // backend, location and user of a connection
  std::string refusal;  // set when the settings cannot be used
  std::function<std::shared_ptr<Database>(const std::string& container)> open;
};

StoreChoice chooseStore(const nlohmann::json& config) {
  // Without a "backend" key the store is SQLite; a backend that is not a string reads as empty and
  // falls through to the refusal at the end.
  const std::string backend = config.contains("backend") ? textField(config, "backend") : "sqlite";
  if (backend == "sqlite") {
    const std::string user = textField(config, "user"), path = textField(config, "path");
    // The key joins backend, path and user with newlines, so a change to any of them opens a new
    // connection. An empty user turns into noAccount in currentAccount.
    return {user, "sqlite\n" + path + '\n' + user, {},
            [path, user](const std::string& container) { return SqliteDatabase::open(path, user, container); }};
  }
  if (backend == "postgres") {
    // The role comes from the connection text; a password must never be written there.
    const std::string conninfo = textField(config, "conninfo"), passwordKey = textField(config, "passwordKey");
    // When no role can be taken from the connection text, the settings are refused.
    const auto role = PostgresDatabase::userOf(conninfo);
    if (!role) return {{}, {}, "the account configuration holds an unusable connection", {}};
    PasswordSource password;
    // Without a passwordKey, the PasswordSource stays empty.
    if (!passwordKey.empty()) password = [passwordKey] { return lookupCloudPassword(passwordKey); };
    return {*role, "postgres\n" + conninfo + '\n' + passwordKey, {},
            [conninfo, password](const std::string& container) -> std::shared_ptr<Database> {
              return PostgresDatabase::open(conninfo, container, password);
            }};
  }
  return {{}, {}, "the cloud backend is not available", {}};
}

}  // namespace

// Example: with XDG_CONFIG_HOME unset or empty and HOME at /h, the file is
// /h/.config/arbelune/cloud-account.json. With HOME unset as well, the path is relative to the
// working directory.
std::filesystem::path defaultAccountFile() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  const char* home = std::getenv("HOME");
  std::filesystem::path base = config && *config ? std::filesystem::path(config)
                                                 : std::filesystem::path(home ? home : "") / ".config";
  return base / "arbelune" / "cloud-account.json";
}

// open() returns a shared_ptr, which accountStatus needs for shared_from_this.
std::shared_ptr<Container> Container::open(std::string containerId, std::filesystem::path accountFile) {
  return std::shared_ptr<Container>(new Container(std::move(containerId), std::move(accountFile)));
}

Container::Container(std::string containerId, std::filesystem::path accountFile)
    : id_(std::move(containerId)), accountFile_(std::move(accountFile)) {}

void Container::accountStatus(std::function<void(AccountStatus, std::optional<CloudError>)> completion) {
  // The captured self keeps the container alive until the posted work has run.
  platform::globalQueue().post([self = shared_from_this(), completion = std::move(completion)] {
    auto account = self->currentAccount();
    completion(account.status, account.failure);
  });
}

engine::AccountSnapshot Container::currentAccount() {
  // The user edits this file; whatever stands at its name, reading it never waits.
  const auto text = platform::readRegularFile(accountFile_.string());
  // A missing or unreadable file means no account, not a failure.
  if (!text) return unavailable(AccountStatus::noAccount, kNotAuthenticated, "no cloud account is signed in");
  const auto config = platform::parseOutsideJson(*text);
  if (!config.is_object()) {
    return unavailable(AccountStatus::couldNotDetermine, kNetworkFailure, "the account configuration is unreadable");
  }
  const StoreChoice store = chooseStore(config);
  // Settings that cannot be used give couldNotDetermine, so the caller can try again later.
  if (!store.refusal.empty()) return unavailable(AccountStatus::couldNotDetermine, kNetworkUnavailable, store.refusal);
  const std::string& user = store.user;
  if (user.empty()) return unavailable(AccountStatus::noAccount, kNotAuthenticated, "no cloud account is signed in");
  // A missing "containers" list counts as empty, so every container id is refused.
  const auto containers = config.value("containers", nlohmann::json::array());
  if (!containers.is_array() || std::find(containers.begin(), containers.end(), id_) == containers.end()) {
    return unavailable(AccountStatus::couldNotDetermine, kBadContainer, "the container is not available to this application");
  }
  std::lock_guard lock(mutex_);
  // The store is opened again when the settings key changes, or when the last open failed and left
  // cached_ null.
  if (store.key != cachedKey_ || !cached_) {
    cached_ = store.open(id_);
    cachedKey_ = store.key;
  }
  if (!cached_) return unavailable(AccountStatus::couldNotDetermine, kNetworkFailure, "the cloud store cannot be opened");
  const AccountStatus status = cached_->accountStatus();
  // The user is reported even when the server cannot be reached; only the database is withheld.
  if (status == AccountStatus::couldNotDetermine) {
    // A server that cannot be reached now is tried again later; a refused account is not.
    return {status, user, nullptr, CloudError{kNetworkFailure, "the cloud server cannot be reached", nullptr}};
  }
  if (status != AccountStatus::available) {
    return {status, user, nullptr, CloudError{kNotAuthenticated, "the cloud account may not be used", nullptr}};
  }
  // Only this success path hands out the database, with no error.
  return {status, user, cached_, std::nullopt};
}

}  // namespace cloud
