#pragma once
// The cloud as a PostgreSQL database shared by several devices of one or
// more users. Each cloud user is a login role of its own; row-level security
// keeps every user to their own rows. A batch of saves runs in the server
// function cloud.save_records under the zone's row lock, so the zone's
// change counter follows commit order. Other sessions' commits arrive as notifications on
// the user's channel, which changeCounter() turns into a number the engine
// watches.
//
// The connection text comes from the account file and may not carry a
// password; a password, when the server wants one, is asked for at each
// connect and handed to libpq from memory. Error descriptions never repeat
// the connection text.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "modules/quenlow-sync/cloud/database.h"

namespace cloud {

namespace pg {
class Connection;
}

using PasswordSource = std::function<std::optional<std::string>()>;

class PostgresDatabase : public Database {
 public:
  // The role a connection text logs in as: empty when it names none;
  // nothing when the text cannot be parsed or carries a password.
  static std::optional<std::string> userOf(const std::string& conninfo);
  // Nothing when userOf() gives nothing or no role. Connecting waits for the
  // first operation.
  static std::shared_ptr<PostgresDatabase> open(const std::string& conninfo, std::string container,
                                                PasswordSource password = {});
  ~PostgresDatabase() override;

  AccountStatus accountStatus() override;
  std::optional<CloudError> saveZone(const std::string& zone) override;
  Outcome<DatabaseChanges> fetchDatabaseChanges(int64_t token) override;
  Outcome<ZoneChanges> fetchZoneChanges(const std::string& zone, ZoneToken token, int limit) override;
  Outcome<std::vector<SaveResult>> modifyRecords(const std::string& zone, const std::vector<Record>& saves) override;
  Outcome<std::string> uploadAsset(const std::filesystem::path& file) override;
  std::optional<CloudError> downloadAsset(const std::string& assetId, const std::filesystem::path& dest) override;
  int64_t changeCounter() override;

 private:
  using Keywords = std::vector<std::pair<std::string, std::string>>;
  PostgresDatabase(Keywords keywords, std::string container, PasswordSource password);
  // The live connection, made again when it broke; nothing when the server
  // cannot be reached or refuses the login, with what that means for the
  // account and for an operation.
  pg::Connection* connection(AccountStatus* status = nullptr, CloudError* error = nullptr);

  Keywords keywords_;
  std::string container_;
  PasswordSource password_;
  std::mutex mutex_;  // one statement sequence at a time on the connection
  std::unique_ptr<pg::Connection> conn_;
  int64_t notifications_ = 0;
};

}  // namespace cloud
