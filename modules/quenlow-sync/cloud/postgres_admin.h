#pragma once
// The server side of the PostgreSQL cloud, over a connection as a role that
// may create roles (the cluster's administrator). Every value travels as a
// statement parameter; role names reach SQL only through the server's own
// identifier quoting inside the cloud.admin_* functions.

#include <memory>
#include <string>

#include "modules/quenlow-sync/cloud/cloud_admin.h"

namespace cloud {

namespace pg {
class Connection;
}

class PostgresAdmin : public CloudAdmin {
 public:
  // Nothing (and why in `error`) when the connection cannot be made.
  static std::unique_ptr<PostgresAdmin> connect(const std::string& conninfo, std::string* error = nullptr);
  ~PostgresAdmin() override;

  // Creates or updates the schema, its policies and functions.
  AdminFailure install();
  AdminFailure createUser(const std::string& user) override;
  AdminFailure setRestricted(const std::string& user, bool restricted) override;
  AdminFailure revokeLogin(const std::string& user) override;
  AdminFailure setQuota(const std::string& user, std::optional<int64_t> bytes) override;
  AdminFailure deleteZone(const std::string& user, const std::string& container, const std::string& zone,
                          ZoneDeletionReason reason) override;
  AdminFailure deleteRecord(const std::string& user, const std::string& container, const std::string& zone,
                            const std::string& recordName) override;

 private:
  explicit PostgresAdmin(std::unique_ptr<pg::Connection> conn);
  std::unique_ptr<pg::Connection> conn_;
};

}  // namespace cloud
