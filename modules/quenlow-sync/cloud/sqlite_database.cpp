/*
 * Implements the cloud database on one SQLite file that holds the rows of every user and
 * container, each SqliteDatabase acting for one user and one container. Operations lock the
 * connection mutex through beginOperation, which also clears the kept failure, mostly run inside a
 * Tx, and issue SQL through Stmt wrappers over the per-connection StatementCache; a failed step is
 * reported afterwards by storeError. Each zone has an incarnation and a seq counter: saves and
 * hard deletes take the next seq, change tags and zone tokens are built from both, and db_changes
 * logs zone saves and deletions for fetchDatabaseChanges.
 */
#include "modules/quenlow-sync/cloud/sqlite_database.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <optional>
#include <vector>

#include "modules/quenlow-sync/cloud/asset_chunks.h"
#include "modules/quenlow-sync/cloud/asset_file.h"
#include "modules/quenlow-sync/cloud/field_codec.h"
#include "modules/quenlow-sync/cloud/server_rules.h"

namespace cloud {
namespace {

// Runs on every open and creates only what is missing. Rows are keyed by owner and container, so
// many users share the file. A record keeps the seq of its last save, and a tombstone keeps the
// seq of its hard delete; fetchZoneChanges merges the two, and records_by_seq serves that range
// scan. Assets are stored once per owner and id, split into numbered chunks.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS users(owner TEXT PRIMARY KEY, restricted INTEGER NOT NULL DEFAULT 0, quota INTEGER);
CREATE TABLE IF NOT EXISTS zones(owner TEXT, container TEXT, zone TEXT, incarnation INTEGER NOT NULL,
  seq INTEGER NOT NULL, state TEXT NOT NULL, PRIMARY KEY(owner, container, zone));
CREATE TABLE IF NOT EXISTS records(owner TEXT, container TEXT, zone TEXT, name TEXT, type TEXT NOT NULL,
  tag TEXT NOT NULL, seq INTEGER NOT NULL, fields TEXT NOT NULL, created INTEGER, modified INTEGER,
  PRIMARY KEY(owner, container, zone, name));
CREATE INDEX IF NOT EXISTS records_by_seq ON records(owner, container, zone, seq);
CREATE TABLE IF NOT EXISTS tombstones(owner TEXT, container TEXT, zone TEXT, name TEXT, type TEXT NOT NULL,
  seq INTEGER NOT NULL, PRIMARY KEY(owner, container, zone, name));
CREATE TABLE IF NOT EXISTS db_changes(id INTEGER PRIMARY KEY AUTOINCREMENT, owner TEXT, container TEXT,
  zone TEXT, kind TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS assets(owner TEXT, id TEXT, size INTEGER NOT NULL, PRIMARY KEY(owner, id));
CREATE TABLE IF NOT EXISTS asset_chunks(owner TEXT, id TEXT, n INTEGER, data BLOB NOT NULL,
  PRIMARY KEY(owner, id, n));
)sql";

CloudError errorFor(int code, const std::string& message) {
  // An extended code keeps its primary code in the low byte, so codes like SQLITE_BUSY_SNAPSHOT
  // still count as busy and become kZoneBusy; every other code becomes kServerRejectedRequest with
  // SQLite's message.
  const int primary = code & 0xff;
  if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED) return {kZoneBusy, "the cloud store is busy", nullptr};
  return {kServerRejectedRequest, "cloud store: " + message, nullptr};
}

}  // namespace

// Prepared statements kept for the connection's lifetime: a batch of saves
// runs the same few statements hundreds of times, and compiling each one
// anew cost more than running it.
class SqliteDatabase::StatementCache {
 public:
  explicit StatementCache(sqlite3* db) : db_(db) {}
  ~StatementCache() {
    for (auto& [sql, slot] : slots_) sqlite3_finalize(slot.stmt);
  }
  StatementCache(const StatementCache&) = delete;
  StatementCache& operator=(const StatementCache&) = delete;

  // The kept statement, or nullptr when it cannot be prepared. A statement
  // already lent out gets a copy of its own, finalized when returned.
  sqlite3_stmt* acquire(const char* sql, bool& kept) {
    // Slots are keyed by the SQL text. A failed persistent prepare leaves a null statement in its
    // slot, so every later call for that SQL falls back to a fresh prepare.
    auto [slot, added] = slots_.try_emplace(sql);
    if (added) sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &slot->second.stmt, nullptr);
    // kept is false both for a statement that failed to prepare and for a slot already lent out;
    // the caller must pass kept back to release.
    kept = slot->second.stmt && !slot->second.lent;
    if (!kept) return fresh(sql);
    slot->second.lent = true;
    return slot->second.stmt;
  }
  // Resetting any statement clears the connection's error, and statements are
  // reset as they go out of scope, so the first failed step of an operation
  // is kept here until the operation reports it.
  void noteFailure() {
    if (!failure_) failure_ = Failure{sqlite3_extended_errcode(db_), sqlite3_errmsg(db_)};
  }
  void clearFailure() { failure_.reset(); }
  // The kept failure, else the connection's current error (a failed BEGIN or COMMIT).
  CloudError error() const {
    if (failure_) return errorFor(failure_->code, failure_->message);
    return errorFor(sqlite3_extended_errcode(db_), sqlite3_errmsg(db_));
  }

  void release(const char* sql, sqlite3_stmt* stmt, bool kept) {
    if (!kept) {
      sqlite3_finalize(stmt);
      return;
    }
    // The statement is reset and its bindings cleared before the slot is freed, so the next
    // borrower starts before the first row with no old parameters.
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    // The lookup always finds the slot, because kept is true only for a statement that acquire
    // took from slots_.
    slots_.find(sql)->second.lent = false;
  }

 private:
  struct Slot {
    sqlite3_stmt* stmt = nullptr;
    bool lent = false;
  };
  struct Failure {
    int code;
    std::string message;
  };
  sqlite3_stmt* fresh(const char* sql) {
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db_, sql, -1, &stmt, nullptr);
    return stmt;
  }

  sqlite3* db_;
  std::map<std::string, Slot, std::less<>> slots_;
  std::optional<Failure> failure_;
};

namespace {

using StatementCache = SqliteDatabase::StatementCache;

// One statement from the connection's cache, with positional binding; text is always copied.
class Stmt {
 public:
  // acquire writes kept_ through its reference, and this works only because kept_ is declared, and
  // so initialized to false, before stmt_. If the two were swapped, the default would overwrite
  // the value acquire set.
  Stmt(StatementCache& cache, const char* sql) : cache_(cache), sql_(sql), stmt_(cache.acquire(sql, kept_)) {
    // With no statement, each step and run fails without calling SQLite.
    ok_ = stmt_ != nullptr;
  }
  ~Stmt() {
    if (stmt_) cache_.release(sql_, stmt_, kept_);
  }
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;

  // Binds left to right from index 1, and the comma fold keeps that order, so bind(user,
  // container, zone) fills ?1 to ?3. In SQL with numbered ?N, the Nth argument fills ?N.
  template <class... A>
  Stmt& bind(const A&... args) {
    int i = 0;
    (bindOne(++i, args), ...);
    return *this;
  }
  // True while a row is available.
  bool step() {
    // SQLITE_DONE leaves ok_ true and returns false, so row loops end cleanly. Any other code
    // marks the statement failed and keeps the connection's error before the destructor's reset
    // clears it.
    if (!ok_) return false;
    const int rc = sqlite3_step(stmt_);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
      ok_ = false;
      cache_.noteFailure();
    }
    return rc == SQLITE_ROW;
  }
  // For statements that return no rows: true when the step ended without an error.
  bool run() {
    step();
    return ok_;
  }
  bool ok() const { return ok_; }
  int64_t integer(int col) const { return sqlite3_column_int64(stmt_, col); }
  bool isNull(int col) const { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }
  // The text is copied with the reported byte count rather than up to a NUL, and a NULL column
  // reads as empty.
  std::string text(int col) const {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
    return p ? std::string(p, static_cast<size_t>(sqlite3_column_bytes(stmt_, col))) : std::string();
  }
  // The view points into SQLite's buffer and lasts only until the next step or reset. A NULL or
  // empty blob gives a null pointer with size 0.
  std::string_view blob(int col) const {
    const auto* p = static_cast<const char*>(sqlite3_column_blob(stmt_, col));
    return {p, static_cast<size_t>(sqlite3_column_bytes(stmt_, col))};
  }

 private:
  void bindOne(int i, const std::string& s) { sqlite3_bind_text(stmt_, i, s.data(), int(s.size()), SQLITE_TRANSIENT); }
  void bindOne(int i, const char* s) { sqlite3_bind_text(stmt_, i, s, -1, SQLITE_TRANSIENT); }
  void bindOne(int i, int64_t n) { sqlite3_bind_int64(stmt_, i, n); }
  void bindOne(int i, int n) { sqlite3_bind_int64(stmt_, i, n); }
  // A std::string_view binds as a BLOB, not TEXT, so text must be passed as std::string or const
  // char*.
  void bindOne(int i, std::string_view b) { sqlite3_bind_blob(stmt_, i, b.data(), int(b.size()), SQLITE_TRANSIENT); }
  // Binds SQL NULL, which setQuota uses to clear a quota.
  void bindOne(int i, std::nullptr_t) { sqlite3_bind_null(stmt_, i); }

  StatementCache& cache_;
  const char* sql_;
  bool kept_ = false;
  sqlite3_stmt* stmt_;
  bool ok_ = false;
};

// A zone's incarnation, the seq of its last change, and its state text.
struct ZoneRow {
  int64_t incarnation = 0;
  int64_t seq = 0;
  std::string state;
};

std::optional<ZoneRow> readZone(StatementCache& statements, const std::string& owner, const std::string& container,
                                const std::string& zone) {
  Stmt s(statements, "SELECT incarnation, seq, state FROM zones WHERE owner=? AND container=? AND zone=?");
  s.bind(owner, container, zone);
  // A failed step also gives nullopt, and its error is kept in the cache.
  if (!s.step()) return std::nullopt;
  return ZoneRow{s.integer(0), s.integer(1), s.text(2)};
}

// Applies the shared rule to a row: no row reads as a missing zone.
std::optional<CloudError> zoneError(const std::optional<ZoneRow>& zone) {
  return server::zoneError(zone ? std::optional<std::string>(zone->state) : std::nullopt);
}

}  // namespace

// Starts a transaction with the given statement and rolls it back in the destructor unless commit
// ran, so each early return undoes the operation's writes.
class SqliteDatabase::Tx {
 public:
  Tx(sqlite3* db, const char* begin) : db_(db) { open_ = sqlite3_exec(db, begin, nullptr, nullptr, nullptr) == SQLITE_OK; }
  ~Tx() {
    if (open_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  bool ok() const { return open_; }
  bool commit() {
    open_ = false;
    return sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
  }

 private:
  sqlite3* db_;
  bool open_;
};

std::shared_ptr<SqliteDatabase> SqliteDatabase::open(const std::filesystem::path& file, std::string user,
                                                     std::string container, std::string* error) {
  // Created private before SQLite sees it: the store holds the user's records.
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  // The descriptor is used only to create the file with mode 0600; if that fails, sqlite3_open_v2
  // reports the error.
  if (fd >= 0) ::close(fd);
  sqlite3* db = nullptr;
  // Without SQLITE_OPEN_CREATE the file must already exist, which the open above ensures.
  // FULLMUTEX makes SQLite serialize use of the handle.
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, nullptr) != SQLITE_OK) {
    // sqlite3_open_v2 can hand back a handle even when it fails, and that handle still has to be
    // closed.
    if (error) *error = db ? sqlite3_errmsg(db) : "cannot open the cloud store";
    sqlite3_close(db);
    return nullptr;
  }
  // Waits up to 5 seconds for another connection's lock before SQLITE_BUSY, which errorFor turns
  // into kZoneBusy.
  sqlite3_busy_timeout(db, 5000);
  char* message = nullptr;
  // WAL lets readers go on while a writer commits, and NORMAL syncs less often than FULL in that
  // mode.
  if (sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;", nullptr, nullptr, &message) !=
          SQLITE_OK ||
      sqlite3_exec(db, kSchema, nullptr, nullptr, &message) != SQLITE_OK) {
    if (error) *error = message ? message : "cannot prepare the cloud store";
    sqlite3_free(message);
    sqlite3_close(db);
    return nullptr;
  }
  return std::shared_ptr<SqliteDatabase>(new SqliteDatabase(db, std::move(user), std::move(container)));
}

SqliteDatabase::SqliteDatabase(sqlite3* db, std::string user, std::string container)
    : db_(db), statements_(std::make_unique<StatementCache>(db)), user_(std::move(user)), container_(std::move(container)) {}

// Each operation starts here. The lock, held until the operation returns, serializes operations on
// this connection. Clearing the kept failure stops one operation's error from being reported by
// the next.
std::unique_lock<std::mutex> SqliteDatabase::beginOperation() {
  std::unique_lock lock(mutex_);
  statements_->clearFailure();
  return lock;
}

// Called while the operation still holds the lock, so no other operation can clear or replace the
// failure.
CloudError SqliteDatabase::storeError() const { return statements_->error(); }

SqliteDatabase::~SqliteDatabase() {
  statements_.reset();  // the connection closes only once its statements are gone
  sqlite3_close(db_);
}

AccountStatus SqliteDatabase::accountStatus() {
  const auto lock = beginOperation();
  Stmt s(*statements_, "SELECT restricted FROM users WHERE owner=?");
  s.bind(user_);
  // A missing users row reads as available; only a failed step gives couldNotDetermine.
  if (s.step() && s.integer(0) != 0) return AccountStatus::restricted;
  return s.ok() ? AccountStatus::available : AccountStatus::couldNotDetermine;
}

std::optional<CloudError> SqliteDatabase::saveZone(const std::string& zone) {
  const auto lock = beginOperation();
  Tx tx(db_, "BEGIN IMMEDIATE");
  if (!tx.ok()) return storeError();
  const auto row = readZone(*statements_, user_, container_, zone);
  // Saving an active zone changes and logs nothing, and the Tx just rolls back. A deleted zone
  // comes back with incarnation+1, so a token from incarnation 1 no longer matches incarnation 2
  // and fetches from seq 0.
  if (row && row->state == "active") return std::nullopt;
  bool ok;
  if (!row) {
    // A new zone starts at incarnation 1 with seq 0.
    ok = Stmt(*statements_, "INSERT INTO zones VALUES(?,?,?,1,0,'active')").bind(user_, container_, zone).run();
  } else {
    ok = Stmt(*statements_, "UPDATE zones SET incarnation=incarnation+1, state='active' WHERE owner=? AND container=? AND zone=?")
             .bind(user_, container_, zone)
             .run();
  }
  // The 'saved' entry makes summarize list the zone as changed.
  ok = ok && Stmt(*statements_, "INSERT INTO db_changes(owner, container, zone, kind) VALUES(?,?,?,'saved')")
                 .bind(user_, container_, zone)
                 .run();
  // COMMIT is tried only after every write succeeded.
  if (!ok || !tx.commit()) return storeError();
  return std::nullopt;
}

Outcome<DatabaseChanges> SqliteDatabase::fetchDatabaseChanges(int64_t token) {
  const auto lock = beginOperation();
  // Ids come from one AUTOINCREMENT sequence shared by all owners and containers, so this scope
  // sees gaps; summarize makes the last id read the new token.
  Stmt s(*statements_, "SELECT id, zone, kind FROM db_changes WHERE owner=? AND container=? AND id>? ORDER BY id");
  s.bind(user_, container_, token);
  std::vector<server::ZoneChangeRow> rows;
  while (s.step()) rows.push_back({s.integer(0), s.text(1), s.text(2)});
  if (!s.ok()) return Outcome<DatabaseChanges>::failure(storeError());
  return Outcome<DatabaseChanges>::success(server::summarize(token, rows));
}

Outcome<ZoneChanges> SqliteDatabase::fetchZoneChanges(const std::string& zone, ZoneToken token, int limit) {
  const auto lock = beginOperation();
  // A deferred BEGIN keeps one read snapshot across the zone row and the change query, so the
  // zone's seq and the rows agree.
  Tx tx(db_, "BEGIN");
  const auto row = readZone(*statements_, user_, container_, zone);
  if (auto e = zoneError(row)) return Outcome<ZoneChanges>::failure(*e);
  // A token from another incarnation, where the zone was deleted and made again, restarts at seq 0
  // and sends every current record again.
  const int64_t since = token.incarnation == row->incarnation ? token.seq : 0;
  // Live records and tombstones come in one seq order. The last column tells them apart, and
  // tombstones carry the type but no tag or fields.
  Stmt s(*statements_,
         "SELECT name, type, tag, seq, fields, 0 FROM records WHERE owner=?1 AND container=?2 AND zone=?3 AND seq>?4 "
         "UNION ALL SELECT name, type, '', seq, NULL, 1 FROM tombstones "
         "WHERE owner=?1 AND container=?2 AND zone=?3 AND seq>?4 ORDER BY seq LIMIT ?5");
  // One row more than limit is asked for, to learn whether more follow. With limit 2 and seqs 3, 5
  // and 8 after since, 3 and 5 are returned, the token's seq becomes 5 and moreComing is set.
  s.bind(user_, container_, zone, since, int64_t{limit} + 1);
  ZoneChanges changes;
  changes.newToken = {row->incarnation, row->seq};
  int count = 0;
  while (s.step()) {
    if (++count > limit) {
      changes.moreComing = true;
      break;
    }
    // The owner keeps its default; the zone comes from the argument.
    RecordID id{s.text(0), zone};
    if (s.integer(5) != 0) {
      changes.deletions.push_back({id, s.text(1)});
    } else {
      changes.modifications.push_back(server::storedRecord(s.text(1), id, s.text(2), row->incarnation, s.text(4)));
    }
    // Follows the seq of the last row returned, so the next call resumes after it.
    changes.newToken.seq = s.integer(3);
  }
  if (!s.ok()) return Outcome<ZoneChanges>::failure(storeError());
  // With nothing more to come, the token moves to the zone's seq, which can be past the last row
  // because each record keeps only the seq of its latest save.
  if (!changes.moreComing) changes.newToken.seq = row->seq;
  return Outcome<ZoneChanges>::success(std::move(changes));
}

// Applies one save inside the caller's transaction. It gives nullopt only when a store statement
// fails; a server refusal travels as a SaveResult with an error and no record, and the batch goes
// on.
std::optional<SaveResult> SqliteDatabase::checkedSave(const std::string& zone, const Record& save) {
  auto row = readZone(*statements_, user_, container_, zone);
  // Zone problems refuse each save on its own.
  if (auto e = zoneError(row)) return SaveResult{std::nullopt, e};
  const std::string& name = save.recordID().recordName;
  Stmt existing(*statements_, "SELECT type, tag, fields FROM records WHERE owner=? AND container=? AND zone=? AND name=?");
  existing.bind(user_, container_, zone, name);
  FieldMap merged;
  std::string oldFields;
  if (existing.step()) {
    const std::string type = existing.text(0), tag = existing.text(1);
    oldFields = existing.text(2);
    // An existing record needs the caller's tag to match the stored one exactly. A missing or
    // stale tag gets kServerRecordChanged with the server's current copy attached.
    if (save.changeTag().empty() || save.changeTag() != tag) {
      auto current = std::make_shared<Record>(server::storedRecord(type, save.recordID(), tag, row->incarnation, oldFields));
      return SaveResult{std::nullopt, server::refusal(kServerRecordChanged, std::move(current))};
    }
    // Checked after the tag, so a matching tag on another type gets kInvalidArguments.
    if (type != save.recordType()) {
      return SaveResult{std::nullopt, server::refusal(kInvalidArguments)};
    }
    merged = decodeFields(oldFields);
  } else if (!existing.ok()) {
    return std::nullopt;
  } else if (!save.changeTag().empty()) {
    return SaveResult{std::nullopt, server::refusal(kUnknownItem)};
  }
  // Only changed keys go into the stored fields; the other keys keep their stored values. Stored
  // {a, b} with b changed and c added gives {a, new b, c}.
  for (const auto& key : save.changedKeys()) merged.insert_or_assign(key, *save.get(key));
  const std::string fields = encodeFields(merged);

  // The quota counts the encoded field text of all the owner's records in every container, not
  // assets. With no users row or a NULL quota, no row comes back and nothing is checked. With a
  // quota of 1000 and a total of 900, replacing 100 bytes with 250 gives 1050 and a refusal.
  Stmt quota(*statements_, "SELECT quota, (SELECT COALESCE(SUM(length(fields)), 0) FROM records WHERE owner=?1) FROM users "
                  "WHERE owner=?1 AND quota IS NOT NULL");
  quota.bind(user_);
  if (quota.step() && quota.integer(1) - int64_t(oldFields.size()) + int64_t(fields.size()) > quota.integer(0)) {
    return SaveResult{std::nullopt, server::refusal(kQuotaExceeded)};
  }
  // The zone row is read again for each save, so saves in one batch get consecutive seqs. Each tag
  // holds incarnation and seq, so every stored save changes the tag.
  const int64_t seq = row->seq + 1;
  const std::string tag = server::makeTag(row->incarnation, seq);
  // On conflict the upsert keeps type and created and changes only tag, seq, fields and modified.
  // Removing the tombstone stops a record made again after a hard delete from also being reported
  // as deleted.
  const bool ok =
      Stmt(*statements_, "INSERT INTO records VALUES(?1,?2,?3,?4,?5,?6,?7,?8,strftime('%s','now'),strftime('%s','now')) "
                "ON CONFLICT(owner, container, zone, name) DO UPDATE SET tag=?6, seq=?7, fields=?8, "
                "modified=strftime('%s','now')")
          .bind(user_, container_, zone, name, save.recordType(), tag, seq, fields)
          .run() &&
      Stmt(*statements_, "UPDATE zones SET seq=? WHERE owner=? AND container=? AND zone=?").bind(seq, user_, container_, zone).run() &&
      Stmt(*statements_, "DELETE FROM tombstones WHERE owner=? AND container=? AND zone=? AND name=?")
          .bind(user_, container_, zone, name)
          .run();
  if (!ok) return std::nullopt;
  // Rebuilt from the merged fields, so the result holds the stored values, not just the keys sent,
  // and has no changed keys.
  return SaveResult{server::storedRecord(save.recordType(), save.recordID(), tag, row->incarnation, fields), std::nullopt};
}

Outcome<std::vector<SaveResult>> SqliteDatabase::modifyRecords(const std::string& zone,
                                                               const std::vector<Record>& saves) {
  const auto lock = beginOperation();
  // One transaction per batch: a commit costs an fsync, a batch may hold hundreds of saves.
  Tx tx(db_, "BEGIN IMMEDIATE");
  if (!tx.ok()) return Outcome<std::vector<SaveResult>>::failure(storeError());
  std::vector<SaveResult> results;
  for (const auto& save : saves) {
    // A store failure ends the whole batch and rolls back each save before it; refusals stay per
    // record in the results.
    auto result = checkedSave(zone, save);
    if (!result) return Outcome<std::vector<SaveResult>>::failure(storeError());
    results.push_back(std::move(*result));
  }
  if (!tx.commit()) return Outcome<std::vector<SaveResult>>::failure(storeError());
  return Outcome<std::vector<SaveResult>>::success(std::move(results));
}

// The file is opened and digested before the lock is taken, so other operations are not held up
// meanwhile.
Outcome<std::string> SqliteDatabase::uploadAsset(const std::filesystem::path& file) {
  auto asset = AssetFile::open(file);
  if (!asset) return Outcome<std::string>::failure(server::refusal(kAssetFileNotFound));
  const std::string& digest = asset->digest();
  const auto lock = beginOperation();
  Tx tx(db_, "BEGIN IMMEDIATE");
  if (!tx.ok()) return Outcome<std::string>::failure(storeError());
  Stmt known(*statements_, "SELECT 1 FROM assets WHERE owner=? AND id=?");
  known.bind(user_, digest);
  // Assets are keyed by owner and digest, so the same content is stored once per owner, and the
  // digest is returned either way.
  if (known.step()) return Outcome<std::string>::success(digest);  // deduplicated
  // storeAssetChunks reads the file and calls back once per chunk with its index; a read failure
  // and a refused insert come back as different alternatives.
  const auto stored = storeAssetChunks(*asset, [&](int64_t n, std::string_view bytes) {
    return Stmt(*statements_, "INSERT INTO asset_chunks VALUES(?,?,?,?)").bind(user_, digest, n, bytes).run();
  });
  // A file that could not be read partway through reads as missing, and the rollback discards
  // chunks already inserted.
  if (std::holds_alternative<ChunkUnread>(stored)) return Outcome<std::string>::failure(server::refusal(kAssetFileNotFound));
  // The assets row is written only after the chunks, in the same commit, so a digest shows up in
  // assets only together with its chunks.
  if (std::holds_alternative<ChunkRefused>(stored) ||
      !Stmt(*statements_, "INSERT INTO assets VALUES(?,?,?)").bind(user_, digest, std::get<ChunksStored>(stored).size).run() ||
      !tx.commit()) {
    return Outcome<std::string>::failure(storeError());
  }
  return Outcome<std::string>::success(digest);
}

std::optional<CloudError> SqliteDatabase::downloadAsset(const std::string& assetId, const std::filesystem::path& dest) {
  const auto lock = beginOperation();
  Tx tx(db_, "BEGIN");
  Stmt known(*statements_, "SELECT 1 FROM assets WHERE owner=? AND id=?");
  known.bind(user_, assetId);
  if (!known.step()) return server::refusal(kAssetNotAvailable);
  // The destination is opened, and truncated, only after the id is known, so an unknown id leaves
  // dest as it was.
  std::ofstream out(dest, std::ios::binary | std::ios::trunc);
  Stmt chunks(*statements_, "SELECT data FROM asset_chunks WHERE owner=? AND id=? ORDER BY n");
  chunks.bind(user_, assetId);
  while (chunks.step()) {
    const auto data = chunks.blob(0);
    out.write(data.data(), std::streamsize(data.size()));
  }
  out.close();
  // A read error and a write error both give kAssetNotAvailable, and the partly written file stays
  // at dest.
  if (!chunks.ok() || !out) return CloudError{kAssetNotAvailable, "the asset could not be downloaded", nullptr};
  return std::nullopt;
}

int64_t SqliteDatabase::changeCounter() {
  const auto lock = beginOperation();
  // data_version changes when another connection commits to the file, not for this connection's
  // own writes; -1 means it could not be read.
  Stmt s(*statements_, "PRAGMA data_version");
  return s.step() ? s.integer(0) : -1;
}

// Gives false for a zone that was never stored as well as for a store error. Records and
// tombstones go outright, so fetchers learn of the loss only from the db_changes entry; the zone
// row keeps its incarnation and seq for saveZone.
bool SqliteDatabase::deleteZone(const std::string& zone, ZoneDeletionReason reason) {
  const auto lock = beginOperation();
  Tx tx(db_, "BEGIN IMMEDIATE");
  // A zone that never existed must not appear in the change log as deleted.
  const bool ok =
      tx.ok() &&
      Stmt(*statements_, "UPDATE zones SET state=? WHERE owner=? AND container=? AND zone=?")
          .bind(server::reasonName(reason), user_, container_, zone)
          .run() &&
      sqlite3_changes(db_) > 0 &&
      Stmt(*statements_, "DELETE FROM records WHERE owner=? AND container=? AND zone=?").bind(user_, container_, zone).run() &&
      Stmt(*statements_, "DELETE FROM tombstones WHERE owner=? AND container=? AND zone=?").bind(user_, container_, zone).run() &&
      Stmt(*statements_, "INSERT INTO db_changes(owner, container, zone, kind) VALUES(?,?,?,?)")
          .bind(user_, container_, zone, server::reasonName(reason))
          .run();
  // COMMIT runs only if every step before it succeeded.
  return ok && tx.commit();
}

// Unlike deleteZone, it leaves a tombstone at the next seq so fetchZoneChanges reports the
// deletion. A missing zone or record gives false.
bool SqliteDatabase::hardDeleteRecord(const std::string& zone, const std::string& recordName) {
  const auto lock = beginOperation();
  Tx tx(db_, "BEGIN IMMEDIATE");
  const auto row = readZone(*statements_, user_, container_, zone);
  if (!tx.ok() || !row) return false;
  Stmt type(*statements_, "SELECT type FROM records WHERE owner=? AND container=? AND zone=? AND name=?");
  type.bind(user_, container_, zone, recordName);
  if (!type.step()) return false;
  const int64_t seq = row->seq + 1;
  const bool ok =
      Stmt(*statements_, "INSERT OR REPLACE INTO tombstones VALUES(?,?,?,?,?,?)")
          .bind(user_, container_, zone, recordName, type.text(0), seq)
          .run() &&
      Stmt(*statements_, "DELETE FROM records WHERE owner=? AND container=? AND zone=? AND name=?")
          .bind(user_, container_, zone, recordName)
          .run() &&
      Stmt(*statements_, "UPDATE zones SET seq=? WHERE owner=? AND container=? AND zone=?").bind(seq, user_, container_, zone).run();
  // INSERT OR REPLACE overwrites an earlier tombstone with the same name.
  return ok && tx.commit();
}

bool SqliteDatabase::setQuota(std::optional<int64_t> bytes) {
  const auto lock = beginOperation();
  // The upsert creates the users row on first use. Binding nullptr sets the quota to NULL, and
  // checkedSave's query then finds no limit.
  Stmt s(*statements_, "INSERT INTO users(owner, quota) VALUES(?1, ?2) ON CONFLICT(owner) DO UPDATE SET quota=?2");
  if (bytes) return s.bind(user_, *bytes).run();
  return s.bind(user_, nullptr).run();
}

bool SqliteDatabase::setRestricted(bool restricted) {
  const auto lock = beginOperation();
  // An existing row keeps its quota, and a new row starts with a NULL quota.
  return Stmt(*statements_, "INSERT INTO users(owner, restricted) VALUES(?1, ?2) ON CONFLICT(owner) DO UPDATE SET restricted=?2")
      .bind(user_, int64_t{restricted ? 1 : 0})
      .run();
}

}  // namespace cloud
