// The controller as the engine's delegate: how each reported event changes
// the queue, the system fields and the state files, and which events go on
// to JavaScript.

#include "modules/quenlow-sync/atomic_file.h"
#include "modules/quenlow-sync/record_mapping.h"
#include "modules/quenlow-sync/sync_engine_controller.h"

using namespace cloud::engine;

namespace {

// Lets std::visit take one lambda per event type; the deduction guide below builds the type from
// the lambdas it is given.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// Names the table, id, version and time of the saved entry, so the acknowledgement points at one
// exact version of the row.
nm::Object ackFor(const PendingRecord& r) {
  return {{"table", r.table}, {"id", r.id}, {"version", r.version}, {"updatedAtMs", r.updatedAtMs}};
}

}  // namespace

// done is called on the main actor whether the event was applied or skipped, so the engine's
// worker, which waits on it, always goes on.
void SyncEngineController::handleEvent(Event event, Engine& engine, std::function<void()> done) {
  env_.mainActor->post([self = shared_from_this(), event = std::move(event), &engine, done = std::move(done)] {
    // An engine that was stopped or replaced may still finish an operation; its
    // reports would write the files of a state that no longer exists.
    if (&engine == self->engine_.get()) self->apply(event, engine);
    done();
  });
}

void SyncEngineController::apply(const Event& event, Engine& engine) {
  // StateUpdate replaces the state file as a whole; SentDatabaseChanges needs no action here.
  std::visit(Overloaded{
                 [&](const StateUpdate& e) { writeFileAtomic(stateURL(), e.serialization.json); },
                 [&](const AccountChange& e) { onAccountChange(e.type); },
                 [&](const FetchedDatabaseChanges& e) { onFetchedDatabaseChanges(e, engine); },
                 [&](const FetchedRecordZoneChanges& e) { onFetchedRecordZoneChanges(e); },
                 [&](const SentRecordZoneChanges& e) { onSentRecordZoneChanges(e, engine); },
                 [&](const WillFetchChanges&) { emit_("onSyncStatus", {{"phase", "fetching"}}); },
                 [&](const DidFetchChanges&) { emit_("onSyncStatus", {{"phase", "idle"}}); },
                 [&](const WillSendChanges&) { emit_("onSyncStatus", {{"phase", "sending"}}); },
                 [&](const DidSendChanges&) { emit_("onSyncStatus", {{"phase", "idle"}}); },
                 [&](const SentDatabaseChanges&) {},
             },
             event);
}

void SyncEngineController::onAccountChange(AccountChange::Type type) {
  switch (type) {
    case AccountChange::Type::signIn:
      emit_("onAccountStatus", {{"status", "available"}});
      break;
    case AccountChange::Type::signOut:
      emit_("onAccountStatus", {{"status", "noAccount"}});
      break;
    case AccountChange::Type::switchAccounts:
      // The old engine is stopped and a new one started; reports still arriving from the old
      // engine are skipped by handleEvent's engine check.
      stop(true);
      start();  // a failure leaves the controller without an engine; JavaScript may start again
      emit_("onAccountStatus", {{"status", "available"}});
      break;
  }
}

// Forgets all system fields, queues a zone save so that the next send makes the zone again, and
// asks JavaScript to upload everything again. The caller writes the cleared fields.
void SyncEngineController::loseZone(Engine& engine) {
  systemFields_.clear();
  engine.add(std::vector<PendingDatabaseChange>{{kZoneName}});
  emit_("onFullReuploadNeeded", {});
}

void SyncEngineController::onFetchedDatabaseChanges(const FetchedDatabaseChanges& changes, Engine& engine) {
  for (const auto& deletion : changes.deletions) {
    // Only this controller's zone is acted on.
    if (deletion.zoneName != kZoneName) continue;
    systemFields_.clear();
    writeSystemFields();
    engine.add(std::vector<PendingDatabaseChange>{{kZoneName}});
    emit_("onFullReuploadNeeded", {});
  }
}

// A newer local time wins; equal times go to the higher local version, and a full tie goes to the
// server. Local 100 ms v5 against server 100 ms v3 is kept; against server 100 ms v5 it is
// dropped.
bool SyncEngineController::localWins(const PendingRecord& entry, int64_t serverUpdatedAtMs, int64_t serverVersion) {
  return serverUpdatedAtMs < entry.updatedAtMs ||
         (serverUpdatedAtMs == entry.updatedAtMs && serverVersion < entry.version);
}

void SyncEngineController::onFetchedRecordZoneChanges(const FetchedRecordZoneChanges& changes) {
  nm::Array inbound;
  bool droppedPending = false;
  const auto documents = env_.paths.documents();
  for (const auto& record : changes.modifications) {
    const std::string& name = record.recordID().recordName;
    // System fields are stored for every fetched record, whether or not its content is applied.
    systemFields_[name] = systemFieldsText(record);
    // A pending change older than the fetched version would otherwise overwrite
    // it at the next send without any conflict: the time-stamp rule decides here too.
    bool keepLocal = false;
    if (const PendingRecord* entry = pending_.find(name)) {
      const auto fields = readReceivedFields(record);
      keepLocal = localWins(*entry, fields.updatedAtMs, fields.version);
      if (!keepLocal) {
        pending_.erase(name);
        droppedPending = true;
      }
    }
    inbound.emplace_back(payloadDict(record, false, !keepLocal, documents));
  }
  for (const auto& deletion : changes.deletions) {
    const std::string& name = deletion.recordID.recordName;
    systemFields_.erase(name);
    // A deletion carries only the type and name, so the id is recovered from the name and the
    // payload is empty.
    inbound.emplace_back(nm::Object{{"table", deletion.recordType},
                                    {"id", idFromRecordName(name, deletion.recordType)},
                                    {"payloadJson", ""},
                                    {"updatedAtMs", 0},
                                    {"version", 0},
                                    {"deleted", true}});
  }
  writeSystemFields();
  // The pending file is rewritten only when an entry was dropped.
  if (droppedPending) writePending();
  if (!inbound.empty()) emit_("onInbound", {{"records", std::move(inbound)}});
}

void SyncEngineController::onSentRecordZoneChanges(const SentRecordZoneChanges& changes, Engine& engine) {
  nm::Array acks;
  nm::Array inbound;
  for (const auto& record : changes.savedRecords) {
    const std::string& name = record.recordID().recordName;
    systemFields_[name] = systemFieldsText(record);
    const PendingRecord* entry = pending_.find(name);
    // A saved record with no pending entry only updates its system fields.
    if (!entry) continue;
    // JavaScript may have queued a newer version while this one was in flight:
    // only the version that was saved is acknowledged; a newer one is sent next.
    const auto saved = readReceivedFields(record);
    if (saved.version == entry->version && saved.updatedAtMs == entry->updatedAtMs) {
      acks.emplace_back(ackFor(*entry));
      pending_.erase(name);
    } else {
      // The engine removed this change before reporting, so it is queued again for the newer
      // version.
      engine.add(std::vector<PendingRecordZoneChange>{{record.recordID()}});
    }
  }
  bool zoneLostHandled = false;
  for (const auto& failed : changes.failedRecordSaves) {
    handleSaveFailure(failed.record, failed.error, engine, inbound, zoneLostHandled);
  }
  // Both files are written once for the whole event, after all failures are handled.
  writePending();
  writeSystemFields();
  if (!acks.empty()) emit_("onSaved", {{"acks", std::move(acks)}});
  if (!inbound.empty()) emit_("onInbound", {{"records", std::move(inbound)}});
}

void SyncEngineController::handleSaveFailure(const cloud::Record& record, const cloud::CloudError& error,
                                             Engine& engine, nm::Array& inbound, bool& zoneLostHandled) {
  const std::string& name = record.recordID().recordName;
  auto saveAgain = [&] { engine.add(std::vector<PendingRecordZoneChange>{{record.recordID()}}); };
  switch (error.code) {
    case cloud::kNetworkUnavailable:
    case cloud::kNetworkFailure:
    case cloud::kServiceUnavailable:
    case cloud::kRequestRateLimited:
    case cloud::kZoneBusy:
      return;  // the engine keeps the change and tries again
    case cloud::kNotAuthenticated:
      emitStatus("notAuthenticated", error.description);
      return;
    case cloud::kQuotaExceeded:
      emitStatus("quotaExceeded", error.description);
      return;
    case cloud::kUnknownItem:
      // The server has no such record, so its stored system fields are dropped and the record is
      // queued to be saved again.
      systemFields_.erase(name);
      saveAgain();
      return;
    case cloud::kZoneNotFound:
    case cloud::kUserDeletedZone:
      // Once per event: N records sent into a lost zone need one zone save and one re-upload.
      if (!zoneLostHandled) loseZone(engine);
      zoneLostHandled = true;
      saveAgain();
      return;
    case cloud::kServerRecordChanged:
      break;
    default:
      emitStatus("other", std::to_string(error.code) + ": " + error.description);
      return;
  }
  // A conflict without the server's record leaves nothing to compare, so the local change is
  // dropped.
  if (!error.serverRecord) {
    pending_.erase(name);
    return;
  }
  const cloud::Record& server = *error.serverRecord;
  // The server's system fields are kept, so that a later save carries the server's current fields.
  systemFields_[server.recordID().recordName] = systemFieldsText(server);
  const auto fields = readReceivedFields(server);
  const PendingRecord* entry = pending_.find(name);
  // If the local entry wins, it is saved again. Otherwise, or when there is no pending entry, the
  // server's version goes to JavaScript as inbound and the pending entry is dropped.
  if (entry && localWins(*entry, fields.updatedAtMs, fields.version)) {
    saveAgain();
    return;
  }
  pending_.erase(name);
  inbound.emplace_back(payloadDict(server, false, true, env_.paths.documents()));
}
