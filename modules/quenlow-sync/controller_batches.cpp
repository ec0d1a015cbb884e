// The outgoing side: the engine asks for the next records to send, and the
// record provider builds each one, off the main actor, from copies of the
// queue and the system fields taken when the batch was made.

#include "modules/quenlow-sync/record_mapping.h"
#include "modules/quenlow-sync/sync_engine_controller.h"

using namespace cloud::engine;

void SyncEngineController::nextRecordZoneChangeBatch(SendChangesContext context, Engine& engine,
                                                     std::function<void(std::optional<RecordZoneChangeBatch>)> reply) {
  env_.mainActor->post([self = shared_from_this(), context, &engine, reply = std::move(reply)] {
    // Only the entries the kept changes name are copied: the provider asks for
    // no others. Every change with an entry yields a record, so the changes
    // after the batch's last record are never asked about and stay out.
    std::vector<PendingChangeEntry> kept;
    auto pending = std::make_shared<PendingMap>();
    auto fields = std::make_shared<SystemFieldsMap>();
    std::vector<PendingRecordZoneChange> changes;
    for (const auto& entry : engine.pendingRecordZoneChanges()) {
      if (pending->size() >= RecordZoneChangeBatch::kMaxRecords) break;
      if (!context.options.scope.contains(entry.change)) continue;
      kept.push_back(entry);
      const std::string& name = entry.change.saveRecord.recordName;
      changes.push_back(entry.change);
      if (const PendingRecord* record = self->pending_.find(name)) pending->emplace(name, *record);
      if (auto it = self->systemFields_.find(name); it != self->systemFields_.end()) fields->insert(*it);
    }
    const auto documents = self->env_.paths.documents();
    auto epochs = std::make_shared<std::vector<PendingChangeEntry>>(std::move(kept));
    self->env_.providerExecutor->post([&engine, changes, pending, fields, epochs, documents, reply] {
      auto provider = [&](const cloud::RecordID& id) -> std::optional<cloud::Record> {
        auto entry = pending->find(id.recordName);
        if (entry == pending->end()) {
          // Acknowledged meanwhile: dropped for good, unless it was queued again since the copy.
          for (const auto& e : *epochs) {
            if (e.change.saveRecord == id) engine.removeIfUnchanged(e.change, e.epoch);
          }
          return std::nullopt;
        }
        auto stored = fields->find(id.recordName);
        return buildOutgoingRecord(entry->second, stored == fields->end() ? nullptr : &stored->second, documents);
      };
      reply(RecordZoneChangeBatch::make(changes, provider));
    });
  });
}
