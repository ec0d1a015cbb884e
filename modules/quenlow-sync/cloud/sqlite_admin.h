#pragma once
// The server side of the SQLite store. Its users have no logins, so
// revoking one restricts the user, as a role without login would be.

#include <filesystem>
#include <memory>

#include "modules/quenlow-sync/cloud/cloud_admin.h"

namespace cloud {

class SqliteAdmin : public CloudAdmin {
 public:
  explicit SqliteAdmin(std::filesystem::path file) : file_(std::move(file)) {}

  AdminFailure createUser(const std::string& user) override;
  AdminFailure setRestricted(const std::string& user, bool restricted) override;
  AdminFailure revokeLogin(const std::string& user) override;
  AdminFailure setQuota(const std::string& user, std::optional<int64_t> bytes) override;
  AdminFailure deleteZone(const std::string& user, const std::string& container, const std::string& zone,
                          ZoneDeletionReason reason) override;
  AdminFailure deleteRecord(const std::string& user, const std::string& container, const std::string& zone,
                            const std::string& recordName) override;

 private:
  std::filesystem::path file_;
};

}  // namespace cloud
