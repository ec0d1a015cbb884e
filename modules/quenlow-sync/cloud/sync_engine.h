#pragma once
// Our sync engine: one worker thread that fetches and sends for one user's
// private database, reports every step to its delegate in order (waiting for
// each handling), keeps its own pending changes and tokens, and hands them
// out as a JSON state serialization after every change.
//
// Releasing the last handle never blocks: operations already under way keep
// the engine alive until they end; automatic scheduling holds it weakly.

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "modules/quenlow-sync/cloud/database.h"
#include "modules/quenlow-sync/cloud/engine_state.h"
#include "modules/quenlow-sync/cloud/engine_types.h"
#include "platform/dispatch.h"

namespace cloud::engine {

// The account as the engine sees it at the start of each operation.
struct AccountSnapshot {
  AccountStatus status = AccountStatus::noAccount;
  std::string userId;                  // set when an account is configured
  std::shared_ptr<Database> database;  // set when status is available
  std::optional<CloudError> failure;   // why operations cannot run now
};
using AccountSource = std::function<AccountSnapshot()>;

struct Configuration {
  AccountSource account;
  std::optional<StateSerialization> stateSerialization;
  std::weak_ptr<EngineDelegate> delegate;
  // Off only in tests: everything then runs on explicit fetch and send.
  bool automaticallySync = true;
  std::chrono::milliseconds sendDelay{1000};
  int pageSize = 200;
  size_t batchSize = 200;
  std::filesystem::path assetCache;  // downloaded assets live here while an event is handled
};

class SyncEngine : public Engine, public std::enable_shared_from_this<SyncEngine> {
 public:
  static std::shared_ptr<SyncEngine> make(Configuration configuration);
  ~SyncEngine() override;

  void add(const std::vector<PendingDatabaseChange>& changes) override;
  void add(const std::vector<PendingRecordZoneChange>& changes) override;
  void remove(const std::vector<PendingRecordZoneChange>& changes) override;
  void removeIfUnchanged(const PendingRecordZoneChange& change, uint64_t epoch) override;
  std::vector<PendingChangeEntry> pendingRecordZoneChanges() const override;
  void fetchChanges(FetchChangesOptions options, Completion done) override;
  void sendChanges(SendChangesOptions options, Completion done) override;

  StateSerialization serialization() const;

 private:
  explicit SyncEngine(Configuration configuration);

  // Worker thread only.
  std::optional<CloudError> runFetch();
  std::optional<CloudError> runSend();
  std::optional<CloudError> fetchZone(Database& db, const std::string& zone);
  std::optional<CloudError> sendPendingZones(Database& db);
  // Sends one batch; false when there was nothing to send or nothing moved.
  bool sendOneBatch(Database& db, std::optional<CloudError>& failure);
  AccountSnapshot checkAccount();
  void deliver(Event event);
  std::optional<RecordZoneChangeBatch> requestBatch();
  void deliverState();
  void downloadAssets(Database& db, std::vector<Record>& records, std::vector<std::filesystem::path>& files);

  void startAutomatic();
  void scheduleSend(std::chrono::milliseconds delay);
  void schedulePoll();
  void enqueue(std::function<std::optional<CloudError>()> op, Completion done);

  Configuration config_;
  std::shared_ptr<platform::DispatchQueue> worker_;
  mutable std::mutex mutex_;
  std::unique_ptr<EngineState> state_;
  bool sendScheduled_ = false;
  int64_t lastCounter_ = -1;
  std::chrono::milliseconds retryDelay_{1000};
};

}  // namespace cloud::engine
