/*
 * Owns the sync engine and the saved state of one container. start loads pending.json,
 * systemfields.json and engine-state.json, each falling back to empty when missing or unreadable,
 * then makes the engine and hands it the zone and every pending record name. queueUpserts saves
 * pending.json before telling the engine. stop drops the engine and can delete all three files.
 */
#include "modules/quenlow-sync/sync_engine_controller.h"

#include <system_error>

#include "modules/quenlow-sync/atomic_file.h"
#include "modules/quenlow-sync/record_mapping.h"

namespace fs = std::filesystem;
using namespace cloud::engine;

SyncEngineController::SyncEngineController(std::string containerId, Emit emit, SyncEnvironment environment)
    : containerId_(std::move(containerId)),
      emit_(std::move(emit)),
      env_(SyncEnvironment::completed(std::move(environment))) {}

fs::path SyncEngineController::stateURL() const { return env_.paths.stateFolder() / "engine-state.json"; }
fs::path SyncEngineController::pendingURL() const { return env_.paths.stateFolder() / "pending.json"; }
fs::path SyncEngineController::fieldsURL() const { return env_.paths.stateFolder() / "systemfields.json"; }

std::optional<std::string> SyncEngineController::start() {
  const fs::path folder = env_.paths.stateFolder();
  std::error_code ec;
  fs::create_directories(folder, ec);
  // A path that exists but is not a folder becomes an error here, so start fails instead of
  // writing files into it.
  if (!ec && !fs::is_directory(folder, ec)) ec = std::make_error_code(std::errc::not_a_directory);
  if (ec) return "The state folder could not be created: " + ec.message();
  // The files hold the user's records: private to the user.
  fs::permissions(folder, fs::perms::owner_all, ec);

  auto pendingText = readWholeFile(pendingURL());
  auto pending = pendingText ? decodePendingMap(*pendingText) : std::nullopt;
  pending_.assign(pending ? std::move(*pending) : PendingMap{});
  auto fieldsText = readWholeFile(fieldsURL());
  auto fields = fieldsText ? decodeSystemFieldsMap(*fieldsText) : std::nullopt;
  systemFields_ = fields ? std::move(*fields) : SystemFieldsMap{};
  auto stateText = readWholeFile(stateURL());
  auto state = stateText ? StateSerialization::decode(*stateText) : std::nullopt;
  const bool savedState = state.has_value();

  engine_ = env_.makeEngine(containerId_, std::move(state), weak_from_this());
  // With no readable engine state, for example on first start or after stop(true), the zone is
  // queued for creation and JavaScript is asked to upload every record again.
  if (!savedState) {
    engine_->add(std::vector<PendingDatabaseChange>{{kZoneName}});
    emit_("onFullReuploadNeeded", {});
  }
  if (!pending_.empty()) {
    std::vector<PendingRecordZoneChange> changes;
    // Each record still pending from disk is handed to the new engine by its record name.
    for (const auto& [name, record] : pending_.entries()) changes.push_back({recordIdFor(name)});
    engine_->add(changes);
  }
  return std::nullopt;
}

void SyncEngineController::stop(bool deleteLocalState) {
  engine_.reset();
  if (!deleteLocalState) return;
  pending_.clear();
  systemFields_.clear();
  std::error_code ec;
  for (const auto& file : {stateURL(), pendingURL(), fieldsURL()}) fs::remove(file, ec);
}

void SyncEngineController::queueUpserts(const std::vector<PendingRecord>& records) {
  if (records.empty()) return;
  for (const auto& record : records) pending_.upsert(record);
  // Records are saved even without an engine, and the next start hands them to the engine from
  // pending.json.
  writePending();
  if (!engine_) return;
  std::vector<PendingRecordZoneChange> changes;
  for (const auto& record : records) changes.push_back({recordIdFor(record.recordName())});
  engine_->add(changes);
}

void SyncEngineController::kickSync(std::function<void(std::optional<cloud::CloudError>)> done) {
  if (!engine_) {
    done(std::nullopt);
    return;
  }
  // The engine of this call finishes both steps even if it is replaced meanwhile.
  auto engine = engine_;
  auto* main = env_.mainActor;
  // Fetch runs first, then send, each callback moving to the main actor; a fetch error ends the
  // call without sending, and done runs immediately when there is no engine.
  engine->fetchChanges({}, [engine, main, done](std::optional<cloud::CloudError> fetchError) {
    main->post([engine, main, done, fetchError] {
      if (fetchError) {
        done(fetchError);
        return;
      }
      engine->sendChanges({}, [main, done](std::optional<cloud::CloudError> sendError) {
        main->post([done, sendError] { done(sendError); });
      });
    });
  });
}

void SyncEngineController::writePending() const { writeFileAtomic(pendingURL(), pending_.encodedPieces()); }

void SyncEngineController::writeSystemFields() const {
  writeFileAtomic(fieldsURL(), encodeSystemFieldsMap(systemFields_));
}

void SyncEngineController::emitStatus(const std::string& code, const std::string& message) const {
  emit_("onSyncStatus", {{"phase", "error"}, {"code", code}, {"message", message}});
}
