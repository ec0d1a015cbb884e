/*
 * Carries out each admin request by opening a SqliteDatabase for the named user, and for the
 * container where one applies, then making one store call. Failures come back as text: the open
 * error, or the fixed refusal for that request.
 */
#include "modules/quenlow-sync/cloud/sqlite_admin.h"

#include "modules/quenlow-sync/cloud/sqlite_database.h"

namespace cloud {
namespace {

// The connection lives only for this call. A false result from op becomes the given refusal text,
// without the store's own error detail.
template <class Op>
AdminFailure withStore(const std::filesystem::path& file, const std::string& user, const std::string& container,
                       const char* refusal, Op op) {
  std::string error;
  auto db = SqliteDatabase::open(file, user, container, &error);
  if (!db) return "cannot open the store: " + error;
  if (!op(*db)) return std::string(refusal);
  return std::nullopt;
}

}  // namespace

// Creating a user only writes a users row with restricted off, so creating a restricted user again
// lifts the restriction.
AdminFailure SqliteAdmin::createUser(const std::string& user) { return setRestricted(user, false); }

AdminFailure SqliteAdmin::setRestricted(const std::string& user, bool restricted) {
  // The user's settings are not kept per container, so the store is opened with an empty
  // container.
  return withStore(file_, user, "", "the store refused the change",
                   [&](SqliteDatabase& db) { return db.setRestricted(restricted); });
}

AdminFailure SqliteAdmin::revokeLogin(const std::string& user) { return setRestricted(user, true); }

AdminFailure SqliteAdmin::setQuota(const std::string& user, std::optional<int64_t> bytes) {
  return withStore(file_, user, "", "the store refused the change", [&](SqliteDatabase& db) { return db.setQuota(bytes); });
}

AdminFailure SqliteAdmin::deleteZone(const std::string& user, const std::string& container, const std::string& zone,
                                     ZoneDeletionReason reason) {
  return withStore(file_, user, container, "no such zone",
                   [&](SqliteDatabase& db) { return db.deleteZone(zone, reason); });
}

AdminFailure SqliteAdmin::deleteRecord(const std::string& user, const std::string& container, const std::string& zone,
                                       const std::string& recordName) {
  return withStore(file_, user, container, "no such record",
                   [&](SqliteDatabase& db) { return db.hardDeleteRecord(zone, recordName); });
}

}  // namespace cloud
