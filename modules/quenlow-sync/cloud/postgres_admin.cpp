/*
 * Administers the server's cloud schema over one connection. connect parses and checks the
 * connection text, then opens it. install runs the schema script inside a transaction, and each
 * other method calls one cloud.admin_* server function with its values as parameters. Each method
 * answers no failure on success or the server's message otherwise; deleteZone and deleteRecord
 * also answer a fixed message when the function reports that its target is missing.
 */
#include "modules/quenlow-sync/cloud/postgres_admin.h"

#include "modules/quenlow-sync/cloud/pg_connection.h"
#include "modules/quenlow-sync/cloud/postgres_schema.h"
#include "modules/quenlow-sync/cloud/server_rules.h"

namespace cloud {
namespace {

AdminFailure failureOf(const pg::Result& r) {
  // Only the status is checked; any rows returned are ignored.
  if (!r.ok()) return r.message();
  return std::nullopt;
}

// For the functions that answer whether their target existed.
AdminFailure foundOrNot(const pg::Result& r, const char* missing) {
  if (!r.ok()) return r.message();
  // The function must return exactly one row whose first value is true; false, or any other row
  // count, gives the missing message.
  if (r.rows() != 1 || !r.boolean(0, 0)) return std::string(missing);
  return std::nullopt;
}

}  // namespace

std::unique_ptr<PostgresAdmin> PostgresAdmin::connect(const std::string& conninfo, std::string* error) {
  auto keywords = pg::parseConninfo(conninfo);
  if (!keywords) {
    if (error) *error = "the connection text cannot be parsed";
    return nullptr;
  }
  // A command line is visible to every user of the machine.
  for (const auto& [k, v] : *keywords) {
    // A password keyword is refused before connecting, even when its value is empty.
    if (k == "password") {
      if (error) *error = "the connection text may not hold a password";
      return nullptr;
    }
  }
  // Set before open, which writes it only on failure.
  pg::ConnectFailure failure = pg::ConnectFailure::unreachable;
  auto conn = pg::Connection::open(*keywords, &failure);
  // Both kinds of refused login share one message.
  if (!conn) {
    if (error) {
      *error = failure == pg::ConnectFailure::unreachable ? "the server cannot be reached"
                                                           : "the server did not accept the login";
    }
    return nullptr;
  }
  return std::unique_ptr<PostgresAdmin>(new PostgresAdmin(std::move(conn)));
}

PostgresAdmin::PostgresAdmin(std::unique_ptr<pg::Connection> conn) : conn_(std::move(conn)) {}

PostgresAdmin::~PostgresAdmin() = default;

AdminFailure PostgresAdmin::install() {
  // The script and the commit share this transaction; any early return destroys it and rolls back
  // a partly installed schema.
  pg::Transaction tx(*conn_);
  if (!tx.ok()) return tx.beginResult().message();
  if (auto failed = failureOf(conn_->execScript(pg::schemaSql()))) return failed;
  return failureOf(tx.commit());
}

AdminFailure PostgresAdmin::createUser(const std::string& user) {
  return failureOf(conn_->exec("SELECT cloud.admin_create_user($1)", {user}));
}

AdminFailure PostgresAdmin::setRestricted(const std::string& user, bool restricted) {
  // Shares admin_set_user with setQuota: here the second argument is the flag, the third is false
  // and the fourth is NULL.
  return failureOf(conn_->exec("SELECT cloud.admin_set_user($1, $2, false, NULL)", {user, restricted}));
}

AdminFailure PostgresAdmin::revokeLogin(const std::string& user) {
  return failureOf(conn_->exec("SELECT cloud.admin_revoke_login($1)", {user}));
}

AdminFailure PostgresAdmin::setQuota(const std::string& user, std::optional<int64_t> bytes) {
  // Here the restriction is NULL, the third argument is true, and the quota is NULL when bytes is
  // empty.
  return failureOf(conn_->exec("SELECT cloud.admin_set_user($1, NULL, true, $2)",
                               {user, bytes ? pg::Param(*bytes) : pg::Param::null()}));
}

AdminFailure PostgresAdmin::deleteZone(const std::string& user, const std::string& container, const std::string& zone,
                                       ZoneDeletionReason reason) {
  // The reason is passed as the text that server::reasonName gives for it.
  return foundOrNot(conn_->exec("SELECT cloud.admin_delete_zone($1, $2, $3, $4)",
                                {user, container, zone, server::reasonName(reason)}),
                    "no such zone");
}

AdminFailure PostgresAdmin::deleteRecord(const std::string& user, const std::string& container, const std::string& zone,
                                         const std::string& recordName) {
  return foundOrNot(conn_->exec("SELECT cloud.admin_delete_record($1, $2, $3, $4)", {user, container, zone, recordName}),
                    "no such record");
}

}  // namespace cloud
