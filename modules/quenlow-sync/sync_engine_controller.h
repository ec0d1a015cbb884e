#pragma once
// The one controller of the sync module: it keeps the queue of record
// changes the cloud has not acknowledged, the server's system fields of every
// record, and the three state files, and it is the sync engine's delegate.
// All of its state lives on the main actor; engine callbacks hop there first.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "modules/framework/value.h"
#include "modules/quenlow-sync/cloud/engine_types.h"
#include "modules/quenlow-sync/pending_queue.h"
#include "modules/quenlow-sync/state_codec.h"
#include "modules/quenlow-sync/sync_environment.h"

class SyncEngineController : public cloud::engine::EngineDelegate,
                             public std::enable_shared_from_this<SyncEngineController> {
 public:
  using Emit = std::function<void(const std::string& event, nm::Object body)>;

  SyncEngineController(std::string containerId, Emit emit, SyncEnvironment environment);

  // Main actor. start() answers the failure's description when the state folder cannot be made.
  std::optional<std::string> start();
  void stop(bool deleteLocalState);
  void queueUpserts(const std::vector<PendingRecord>& records);
  // Fetch, then send; `done` runs on the main actor with the first failure.
  void kickSync(std::function<void(std::optional<cloud::CloudError>)> done);

  std::filesystem::path stateURL() const;
  std::filesystem::path pendingURL() const;
  std::filesystem::path fieldsURL() const;

  void handleEvent(cloud::engine::Event event, cloud::engine::Engine& engine, std::function<void()> done) override;
  void nextRecordZoneChangeBatch(
      cloud::engine::SendChangesContext context, cloud::engine::Engine& engine,
      std::function<void(std::optional<cloud::engine::RecordZoneChangeBatch>)> reply) override;

  // Main actor; for tests and the module.
  const std::string& containerId() const { return containerId_; }
  const PendingMap& pending() const { return pending_.entries(); }
  const SystemFieldsMap& systemFields() const { return systemFields_; }
  const std::shared_ptr<cloud::engine::Engine>& engine() const { return engine_; }

 private:
  struct SentTally;

  void apply(const cloud::engine::Event& event, cloud::engine::Engine& engine);
  void onAccountChange(cloud::engine::AccountChange::Type type);
  void onFetchedDatabaseChanges(const cloud::engine::FetchedDatabaseChanges& changes, cloud::engine::Engine& engine);
  void onFetchedRecordZoneChanges(const cloud::engine::FetchedRecordZoneChanges& changes);
  void onSentRecordZoneChanges(const cloud::engine::SentRecordZoneChanges& changes, cloud::engine::Engine& engine);
  void handleSaveFailure(const cloud::Record& record, const cloud::CloudError& error, cloud::engine::Engine& engine,
                         nm::Array& inbound, bool& zoneLostHandled);
  // Whether the pending entry is newer than the server version (time, then version).
  static bool localWins(const PendingRecord& entry, int64_t serverUpdatedAtMs, int64_t serverVersion);
  void loseZone(cloud::engine::Engine& engine);
  void writePending() const;
  void writeSystemFields() const;
  void emitStatus(const std::string& code, const std::string& message) const;

  const std::string containerId_;
  Emit emit_;
  SyncEnvironment env_;
  std::shared_ptr<cloud::engine::Engine> engine_;
  PendingQueue pending_;
  SystemFieldsMap systemFields_;
};
