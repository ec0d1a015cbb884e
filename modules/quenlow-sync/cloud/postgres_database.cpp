/*
 * Implements the PostgreSQL-backed Database. A PostgresDatabase holds the parsed connection
 * keywords, the container name and a password callback, and opens its single connection lazily
 * through connection(), reopening it when it is no longer healthy. Every public operation takes
 * mutex_, gets the connection, runs its statements with container_ and the caller's values as
 * parameters and owner rows filtered on current_user, and maps rows or errors into Outcome or
 * CloudError values. Saves and zone creation go through the server functions cloud.save_records
 * and cloud.save_zone. Change tracking combines the db_changes log with a notification count that
 * connection() and changeCounter() advance.
 */
#include "modules/quenlow-sync/cloud/postgres_database.h"

#include <algorithm>
#include <fstream>

#include <nlohmann/json.hpp>

#include "modules/quenlow-sync/cloud/asset_chunks.h"
#include "modules/quenlow-sync/cloud/asset_file.h"
#include "modules/quenlow-sync/cloud/field_codec.h"
#include "modules/quenlow-sync/cloud/pg_connection.h"
#include "modules/quenlow-sync/cloud/server_rules.h"

namespace cloud {
namespace {

// Turns a failed statement result into a failed Outcome of any value type, using the description
// the connection derives from that result; used where a method returns Outcome rather than
// optional<CloudError>.
template <class T>
Outcome<T> failed(pg::Connection& conn, const pg::Result& result) {
  return Outcome<T>::failure(conn.errorOf(result));
}

// True when any keyword supplies a password directly or names a password file. userOf() refuses
// such connection text, so a secret can only arrive through the PasswordSource at connect time.
bool carriesPassword(const std::vector<std::pair<std::string, std::string>>& keywords) {
  return std::any_of(keywords.begin(), keywords.end(),
                     [](const auto& kv) { return kv.first == "password" || kv.first == "passfile"; });
}

// A password may only leave the machine inside TLS with the server's name checked.
bool reachesOverNetwork(const std::vector<std::pair<std::string, std::string>>& keywords) {
  // Any hostaddr counts as network. A host counts unless it is empty or starts with '/' or '@', so
  // host=/tmp gives false while a host name gives true. No other keywords are looked at.
  for (const auto& [k, v] : keywords) {
    if (k == "hostaddr") return true;
    if (k == "host" && !v.empty() && v[0] != '/' && v[0] != '@') return true;
  }
  return false;
}

// Copies only the keys set since the record was built. set() puts a key into both the field map
// and the changed set, so the dereferenced get() finds keys added that way. The server merges
// these into the stored fields.
FieldMap changedFields(const Record& save) {
  FieldMap changed;
  for (const auto& key : save.changedKeys()) changed.insert_or_assign(key, *save.get(key));
  return changed;
}

}  // namespace

// A parse failure and any password keyword both give nullopt. Otherwise it returns the value of
// the first user keyword, or an empty string when none appears, which open() then refuses.
std::optional<std::string> PostgresDatabase::userOf(const std::string& conninfo) {
  auto keywords = pg::parseConninfo(conninfo);
  if (!keywords || carriesPassword(*keywords)) return std::nullopt;
  for (const auto& [k, v] : *keywords) {
    if (k == "user") return v;
  }
  return std::string();
}

std::shared_ptr<PostgresDatabase> PostgresDatabase::open(const std::string& conninfo, std::string container,
                                                         PasswordSource password) {
  const auto user = userOf(conninfo);
  // Rejects both nullopt and an empty role, so the second parse below only runs on text that has
  // already parsed once.
  if (!user || user->empty()) return nullptr;
  return std::shared_ptr<PostgresDatabase>(
      new PostgresDatabase(*pg::parseConninfo(conninfo), std::move(container), std::move(password)));
}

PostgresDatabase::PostgresDatabase(Keywords keywords, std::string container, PasswordSource password)
    : keywords_(std::move(keywords)), container_(std::move(container)), password_(std::move(password)) {}

PostgresDatabase::~PostgresDatabase() = default;

// Returns conn_ untouched while it is healthy. Otherwise it discards conn_ and logs in again from
// a copy of the stored keywords, so the password asked for at this connect never lands in
// keywords_. A new session is subscribed to the user's change channel and counts as one
// notification.
pg::Connection* PostgresDatabase::connection(AccountStatus* status, CloudError* error) {
  if (conn_ && conn_->healthy()) return conn_.get();
  conn_.reset();
  Keywords keywords = keywords_;
  // The callback is asked on every reconnect. sslmode=verify-full is added only together with a
  // password, and only when the stored keywords reach a host over the network.
  if (auto secret = password_ ? password_() : std::nullopt) {
    keywords.emplace_back("password", std::move(*secret));
    if (reachesOverNetwork(keywords_)) keywords.emplace_back("sslmode", "verify-full");
  }
  // Stays unreachable unless open() reports something else, so a failed connect counts as a
  // network failure by default.
  pg::ConnectFailure failure = pg::ConnectFailure::unreachable;
  conn_ = pg::Connection::open(keywords, &failure);
  for (auto& [k, v] : keywords) {
    // Overwrites the password characters in the local copy once the connect attempt has used them,
    // before the copy is destroyed.
    if (k == "password") std::fill(v.begin(), v.end(), '\0');
  }
  if (!conn_) {
    // Any failure other than unreachable counts as refused and gives kNotAuthenticated. For the
    // account status, loginNotPermitted maps to restricted, credentialsRejected to
    // temporarilyUnavailable, and anything else to couldNotDetermine.
    const bool refused = failure != pg::ConnectFailure::unreachable;
    if (status) {
      *status = failure == pg::ConnectFailure::loginNotPermitted      ? AccountStatus::restricted
                : failure == pg::ConnectFailure::credentialsRejected ? AccountStatus::temporarilyUnavailable
                                                                     : AccountStatus::couldNotDetermine;
    }
    if (error) {
      *error = refused ? CloudError{kNotAuthenticated, "the cloud server did not accept the login", nullptr}
                       : CloudError{kNetworkFailure, "the cloud server cannot be reached", nullptr};
    }
    return nullptr;
  }
  // Subscribes this session to the channel that cloud.channel() names from current_user, so other
  // sessions' commits reach takeNotifications(). Its result is not checked.
  conn_->exec("SELECT cloud.listen_changes()");
  // Whatever was committed while no session listened must still be fetched.
  ++notifications_;
  return conn_.get();
}

// The account is restricted when the role may not log in or its cloud.users row says restricted; a
// role with no users row counts as unrestricted through coalesce. A failed connect returns the
// status connection() derived from the login failure.
AccountStatus PostgresDatabase::accountStatus() {
  std::lock_guard lock(mutex_);
  AccountStatus status = AccountStatus::couldNotDetermine;
  auto* conn = connection(&status);
  if (!conn) return status;
  constexpr const char* kQuery =
      "SELECT r.rolcanlogin, coalesce(u.restricted, false) FROM pg_roles r "
      "LEFT JOIN cloud.users u ON u.owner = r.rolname WHERE r.rolname = current_user::text";
  auto r = conn->exec(kQuery);
  if (!r.ok() && !conn->healthy()) {
    // The session ended on the server's side (a revoked login ends them at
    // once): the answer is what a new login gets. The query only reads.
    if (!(conn = connection(&status))) return status;
    r = conn->exec(kQuery);
  }
  // Anything but exactly one row gives couldNotDetermine.
  if (!r.ok() || r.rows() != 1) return AccountStatus::couldNotDetermine;
  // Example: rolcanlogin true and restricted false give available; rolcanlogin false gives
  // restricted whatever the users row says.
  return !r.boolean(0, 0) || r.boolean(0, 1) ? AccountStatus::restricted : AccountStatus::available;
}

// cloud.save_zone does nothing for a zone that is already active, reactivates any other state
// under the next incarnation, and creates a missing zone at incarnation 1. Server errors pass
// through from the result.
std::optional<CloudError> PostgresDatabase::saveZone(const std::string& zone) {
  std::lock_guard lock(mutex_);
  CloudError why;
  auto* conn = connection(nullptr, &why);
  if (!conn) return why;
  auto r = conn->exec("SELECT cloud.save_zone($1, $2)", {container_, zone});
  if (!r.ok()) return conn->errorOf(r);
  return std::nullopt;
}

// Reads this user's log rows for the container with ids above the token, in id order. Condensing
// them and working out the next token is left to server::summarize, which also receives the token.
Outcome<DatabaseChanges> PostgresDatabase::fetchDatabaseChanges(int64_t token) {
  std::lock_guard lock(mutex_);
  CloudError why;
  auto* conn = connection(nullptr, &why);
  if (!conn) return Outcome<DatabaseChanges>::failure(why);
  auto r = conn->exec(
      "SELECT id, zone, kind FROM cloud.db_changes WHERE owner = current_user::text AND container = $1 AND id > $2 "
      "ORDER BY id",
      {container_, token});
  if (!r.ok()) return failed<DatabaseChanges>(*conn, r);
  std::vector<server::ZoneChangeRow> rows;
  for (int i = 0; i < r.rows(); ++i) rows.push_back({r.integer(i, 0), r.text(i, 1), r.text(i, 2)});
  return Outcome<DatabaseChanges>::success(server::summarize(token, rows));
}

// Records and tombstones above the token's seq come back merged in seq order, at most limit of
// them. A token from another incarnation of the zone restarts at seq 0, so a zone saved again
// after deletion is fetched whole.
Outcome<ZoneChanges> PostgresDatabase::fetchZoneChanges(const std::string& zone, ZoneToken token, int limit) {
  std::lock_guard lock(mutex_);
  CloudError why;
  auto* conn = connection(nullptr, &why);
  if (!conn) return Outcome<ZoneChanges>::failure(why);
  // One snapshot for the zone's counter and its records.
  pg::Transaction tx(*conn, "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY");
  if (!tx.ok()) return failed<ZoneChanges>(*conn, tx.beginResult());
  auto z = conn->exec(
      "SELECT incarnation, seq, state FROM cloud.zones WHERE owner = current_user::text AND container = $1 AND zone = $2",
      {container_, zone});
  if (!z.ok()) return failed<ZoneChanges>(*conn, z);
  // The zone's state, or nothing when it has no row, is handed to server::zoneError, which decides
  // whether to stop here.
  if (auto e = server::zoneError(z.rows() ? std::optional(z.text(0, 2)) : std::nullopt)) {
    return Outcome<ZoneChanges>::failure(*e);
  }
  const int64_t incarnation = z.integer(0, 0), zoneSeq = z.integer(0, 1);
  const int64_t since = token.incarnation == incarnation ? token.seq : 0;
  auto r = conn->exec(
      "SELECT name, type, tag, seq, fields::text, false FROM cloud.records "
      "WHERE owner = current_user::text AND container = $1 AND zone = $2 AND seq > $3 "
      "UNION ALL SELECT name, type, '', seq, NULL, true FROM cloud.tombstones "
      "WHERE owner = current_user::text AND container = $1 AND zone = $2 AND seq > $3 ORDER BY 4 LIMIT $4",
      {container_, zone, since, int64_t{limit} + 1});
  if (!r.ok()) return failed<ZoneChanges>(*conn, r);
  ZoneChanges changes;
  changes.newToken = {incarnation, zoneSeq};
  for (int i = 0; i < r.rows(); ++i) {
    // Example: with limit 2 and rows at seq 5, 7 and 9, the rows at 5 and 7 are returned, the
    // third row sets moreComing, and newToken.seq is 7, so the next call starts after 7.
    if (i == limit) {
      changes.moreComing = true;
      break;
    }
    RecordID id{r.text(i, 0), zone};
    if (r.boolean(i, 5)) {
      changes.deletions.push_back({id, r.text(i, 1)});
    } else {
      changes.modifications.push_back(server::storedRecord(r.text(i, 1), id, r.text(i, 2), incarnation, r.text(i, 4)));
    }
    changes.newToken.seq = r.integer(i, 3);
  }
  // When everything was delivered, the token takes the zone's counter, read in the same snapshot
  // as the rows.
  if (!changes.moreComing) changes.newToken.seq = zoneSeq;
  tx.commit();
  return Outcome<ZoneChanges>::success(std::move(changes));
}

// Builds the batch JSON before taking the lock. Each save becomes an element of the array that
// cloud.save_records expects, carrying only its changed fields. Invalid UTF-8 in the dump is
// replaced rather than thrown on. One result row per save comes back, matched to saves by
// position.
Outcome<std::vector<SaveResult>> PostgresDatabase::modifyRecords(const std::string& zone,
                                                                 const std::vector<Record>& saves) {
  using Results = std::vector<SaveResult>;
  nlohmann::json batch = nlohmann::json::array();
  for (const auto& save : saves) {
    batch.push_back({{"name", save.recordID().recordName},
                     {"type", save.recordType()},
                     {"tag", save.changeTag()},
                     {"fields", nlohmann::json::parse(encodeFields(changedFields(save)))}});
  }
  std::lock_guard lock(mutex_);
  CloudError why;
  auto* conn = connection(nullptr, &why);
  if (!conn) return Outcome<Results>::failure(why);
  // One statement, one transaction, one commit for the whole batch.
  auto r = conn->exec(
      "SELECT o_code, o_tag, o_incarnation, o_type, o_fields::text FROM cloud.save_records($1, $2, $3)",
      {container_, zone, batch.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)});
  // Any row count other than one per save is handled as a failure of the whole batch.
  if (!r.ok() || r.rows() != static_cast<int>(saves.size())) return failed<Results>(*conn, r);
  Results results;
  for (int i = 0; i < r.rows(); ++i) {
    const auto code = static_cast<int>(r.integer(i, 0));
    const auto& id = saves[static_cast<size_t>(i)].recordID();
    // Code 0 is a stored save: the record is rebuilt from the server's type, new tag, incarnation
    // and merged fields. kServerRecordChanged also carries the server's current version; every
    // other code is a plain refusal.
    if (code == 0) {
      results.push_back({server::storedRecord(r.text(i, 3), id, r.text(i, 1), r.integer(i, 2), r.text(i, 4)), std::nullopt});
    } else if (code == kServerRecordChanged) {
      auto current =
          std::make_shared<Record>(server::storedRecord(r.text(i, 3), id, r.text(i, 1), r.integer(i, 2), r.text(i, 4)));
      results.push_back({std::nullopt, server::refusal(code, std::move(current))});
    } else {
      results.push_back({std::nullopt, server::refusal(code)});
    }
  }
  return Outcome<Results>::success(std::move(results));
}

// Assets are keyed by the file's digest, so content already stored for this user returns at once.
// Otherwise the chunks and then the assets row go in within one transaction, the row taking the
// total size that storeAssetChunks reports.
Outcome<std::string> PostgresDatabase::uploadAsset(const std::filesystem::path& file) {
  auto asset = AssetFile::open(file);
  if (!asset) return Outcome<std::string>::failure(server::refusal(kAssetFileNotFound));
  const std::string& digest = asset->digest();
  std::lock_guard lock(mutex_);
  CloudError why;
  auto* conn = connection(nullptr, &why);
  if (!conn) return Outcome<std::string>::failure(why);
  pg::Transaction tx(*conn);
  if (!tx.ok()) return failed<std::string>(*conn, tx.beginResult());
  auto known = conn->exec("SELECT 1 FROM cloud.assets WHERE owner = current_user::text AND id = $1", {digest});
  if (!known.ok()) return failed<std::string>(*conn, known);
  if (known.rows() > 0) return Outcome<std::string>::success(digest);  // deduplicated
  std::optional<pg::Result> refused;
  // The callback returns false after the first failed insert and keeps that result in refused, so
  // the failure reported is the server's own.
  const auto stored = storeAssetChunks(*asset, [&](int64_t n, std::string_view bytes) {
    // Another device may be uploading the same content at the same time.
    auto r = conn->exec("INSERT INTO cloud.asset_chunks(id, n, data) VALUES ($1, $2, $3) ON CONFLICT DO NOTHING",
                        {digest, n, pg::Param::bytes(bytes)});
    if (!r.ok()) refused.emplace(std::move(r));
    return !refused;
  });
  // A file that cannot be read while it is being chunked is reported the same way as a missing
  // file.
  if (std::holds_alternative<ChunkUnread>(stored)) return Outcome<std::string>::failure(server::refusal(kAssetFileNotFound));
  if (std::holds_alternative<ChunkRefused>(stored)) return failed<std::string>(*conn, *refused);
  auto r = conn->exec("INSERT INTO cloud.assets(id, size) VALUES ($1, $2) ON CONFLICT DO NOTHING",
                      {digest, std::get<ChunksStored>(stored).size});
  if (!r.ok()) return failed<std::string>(*conn, r);
  auto done = tx.commit();
  if (!done.ok()) return failed<std::string>(*conn, done);
  return Outcome<std::string>::success(digest);
}

// Reads inside one read-only snapshot, so the size row and the chunks come from the same state.
// Chunks are numbered from 0 and read until one is missing; the destination file is truncated
// first.
std::optional<CloudError> PostgresDatabase::downloadAsset(const std::string& assetId,
                                                          const std::filesystem::path& dest) {
  std::lock_guard lock(mutex_);
  CloudError why;
  auto* conn = connection(nullptr, &why);
  if (!conn) return why;
  pg::Transaction tx(*conn, "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY");
  if (!tx.ok()) return conn->errorOf(tx.beginResult());
  auto known = conn->exec("SELECT size FROM cloud.assets WHERE owner = current_user::text AND id = $1", {assetId});
  if (!known.ok()) return conn->errorOf(known);
  if (known.rows() == 0) return server::refusal(kAssetNotAvailable);
  std::ofstream out(dest, std::ios::binary | std::ios::trunc);
  int64_t written = 0;
  // Chunk by chunk, so a large asset never sits in memory whole.
  for (int64_t n = 0;; ++n) {
    auto chunk = conn->exec("SELECT data FROM cloud.asset_chunks WHERE owner = current_user::text AND id = $1 AND n = $2",
                            {assetId, n}, true);
    if (!chunk.ok()) return conn->errorOf(chunk);
    if (chunk.rows() == 0) break;
    const auto data = chunk.bytes(0, 0);
    out.write(data.data(), std::streamsize(data.size()));
    written += int64_t(data.size());
  }
  out.close();
  // Example: with a stored size of 10 and chunks of 6 and 4 bytes, the download succeeds. If chunk
  // 1 is absent, only 6 bytes are written and the asset is refused as unavailable, as it is on any
  // write error.
  if (!out || written != known.integer(0, 0)) return server::refusal(kAssetNotAvailable);
  tx.commit();
  return std::nullopt;
}

// Adds the notifications received since the last call to a running total and returns that total,
// or -1 when no connection can be made. Each reconnect adds one through connection(), so the
// number also moves after a session is replaced.
int64_t PostgresDatabase::changeCounter() {
  std::lock_guard lock(mutex_);
  auto* conn = connection();
  if (!conn) return -1;
  notifications_ += conn->takeNotifications();
  return notifications_;
}

}  // namespace cloud
