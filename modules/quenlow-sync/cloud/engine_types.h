#pragma once
// What the sync engine and its delegate exchange: pending changes, the events
// it reports, the batches the delegate builds, and the engine's persisted
// state, an opaque JSON text to everyone but the engine.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "modules/quenlow-sync/cloud/cloud_error.h"
#include "modules/quenlow-sync/cloud/database.h"
#include "modules/quenlow-sync/cloud/record.h"

namespace cloud::engine {

struct PendingDatabaseChange {
  std::string saveZone;  // the zone to create
  friend bool operator==(const PendingDatabaseChange&, const PendingDatabaseChange&) = default;
};

struct PendingRecordZoneChange {
  RecordID saveRecord;
  friend bool operator==(const PendingRecordZoneChange&, const PendingRecordZoneChange&) = default;
};

// A pending change as the engine holds it: each add bumps its epoch, so a
// change added again while a batch is in flight is not taken for sent.
struct PendingChangeEntry {
  PendingRecordZoneChange change;
  uint64_t epoch = 0;
};

struct StateSerialization {
  std::string json;
  // Accepts only what this engine writes; anything else is no state.
  static std::optional<StateSerialization> decode(const std::string& text);
};

struct StateUpdate {
  StateSerialization serialization;
};
struct AccountChange {
  enum class Type { signIn, signOut, switchAccounts } type;
};
struct FetchedDatabaseChanges {
  std::vector<ZoneDeletion> deletions;
};
struct FetchedRecordZoneChanges {
  std::vector<Record> modifications;  // assets downloaded; the files live until the handling ends
  std::vector<RecordDeletion> deletions;
};
struct FailedRecordSave {
  Record record;
  CloudError error;
};
struct SentRecordZoneChanges {
  std::vector<Record> savedRecords;
  std::vector<FailedRecordSave> failedRecordSaves;
};
struct SentDatabaseChanges {};
struct WillFetchChanges {};
struct DidFetchChanges {};
struct WillSendChanges {};
struct DidSendChanges {};

using Event = std::variant<StateUpdate, AccountChange, FetchedDatabaseChanges, FetchedRecordZoneChanges,
                           SentRecordZoneChanges, SentDatabaseChanges, WillFetchChanges, DidFetchChanges,
                           WillSendChanges, DidSendChanges>;

// Which changes an operation covers; this system only ever asks for all.
struct Scope {
  bool contains(const PendingRecordZoneChange&) const { return true; }
};
struct SendChangesOptions {
  Scope scope;
};
struct FetchChangesOptions {
  Scope scope;
};
struct SendChangesContext {
  enum class Reason { scheduled, explicitly } reason = Reason::scheduled;
  SendChangesOptions options;
};

using RecordProvider = std::function<std::optional<Record>(const RecordID&)>;

struct RecordZoneChangeBatch {
  static constexpr size_t kMaxRecords = 200;

  std::vector<Record> recordsToSave;
  // Asks the provider for each change in turn, up to maxRecords records; a
  // change the provider answers nothing for is left out.
  static std::optional<RecordZoneChangeBatch> make(const std::vector<PendingRecordZoneChange>& changes,
                                                   const RecordProvider& provider, size_t maxRecords = kMaxRecords);
};

using Completion = std::function<void(std::optional<CloudError>)>;

// The engine as its delegate and its owner see it.
class Engine {
 public:
  virtual ~Engine() = default;
  virtual void add(const std::vector<PendingDatabaseChange>& changes) = 0;
  virtual void add(const std::vector<PendingRecordZoneChange>& changes) = 0;
  virtual void remove(const std::vector<PendingRecordZoneChange>& changes) = 0;
  // Removes the change only while its epoch is still `epoch`.
  virtual void removeIfUnchanged(const PendingRecordZoneChange& change, uint64_t epoch) = 0;
  virtual std::vector<PendingChangeEntry> pendingRecordZoneChanges() const = 0;
  // `done` runs on the engine's thread once the operation and its events are over.
  virtual void fetchChanges(FetchChangesOptions options, Completion done) = 0;
  virtual void sendChanges(SendChangesOptions options, Completion done) = 0;
};

// Each call may come on the engine's thread; the engine waits until `done`
// (or `reply`) is called, or the callable is dropped uncalled.
class EngineDelegate {
 public:
  virtual ~EngineDelegate() = default;
  virtual void handleEvent(Event event, Engine& engine, std::function<void()> done) = 0;
  virtual void nextRecordZoneChangeBatch(SendChangesContext context, Engine& engine,
                                         std::function<void(std::optional<RecordZoneChangeBatch>)> reply) = 0;
};

}  // namespace cloud::engine
