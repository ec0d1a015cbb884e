/*
 * Runs every fetch and send of the engine on one worker queue, which blocks on each delegate
 * handling through a latch so that events arrive one at a time and in order. Callers on any thread
 * add pending changes under mutex_. The worker copies tokens and pending lists out under that
 * lock, talks to the database without it, and writes new tokens back. A fetch reads the database
 * changes, then pages through each changed or known zone. A send first saves pending zones, then
 * asks the delegate for batches until nothing moves, a transient error stops it, or a round budget
 * runs out.
 */
#include "modules/quenlow-sync/cloud/sync_engine.h"

#include <algorithm>
#include <condition_variable>
#include <set>

#include "platform/uuid_text.h"

namespace cloud::engine {
namespace {

// Each tick of the poll chain checks the account and compares the database's change counter, so a
// new commit is noticed within about this interval.
constexpr auto kPollInterval = std::chrono::milliseconds(1000);
// Cap for the send retry backoff: a transient-only batch doubles retryDelay_ from 1000 ms through
// 2000, 4000 and so on up to 32000, and then the delay stays at 60000.
constexpr auto kMaxRetryDelay = std::chrono::milliseconds(60000);

// Opens when the delegate is done, or when its callable is dropped uncalled,
// so the worker never waits for a handling that can no longer happen.
class Latch {
 public:
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    cv_.notify_all();
  }
  void wait() {
    std::unique_lock lock(mutex_);
    // The predicate covers spurious wakeups and also an open() that came before wait().
    cv_.wait(lock, [this] { return open_; });
  }
  // Shared by every copy of a callback; the last copy to go opens the latch.
  static std::shared_ptr<void> opener(const std::shared_ptr<Latch>& latch) {
    // The pointer is null and only the deleter matters: it runs when the last copy of the returned
    // handle is destroyed, whether or not the callable was ever invoked.
    return std::shared_ptr<void>(nullptr, [latch](void*) { latch->open(); });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool open_ = false;
};

}  // namespace

// Construction goes through here because startAutomatic calls shared_from_this, which needs the
// engine to be owned by a shared_ptr already.
std::shared_ptr<SyncEngine> SyncEngine::make(Configuration configuration) {
  auto engine = std::shared_ptr<SyncEngine>(new SyncEngine(std::move(configuration)));
  if (engine->config_.automaticallySync) engine->startAutomatic();
  return engine;
}

SyncEngine::SyncEngine(Configuration configuration)
    : config_(std::move(configuration)),
      worker_(platform::makeSerialQueue("cloud.engine")),
      state_(std::make_unique<EngineState>()) {
  if (config_.stateSerialization) {
    // JSON that fromJson rejects leaves the fresh state in place, so the engine starts with no
    // tokens and no pending changes.
    if (auto restored = EngineState::fromJson(config_.stateSerialization->json)) *state_ = std::move(*restored);
  }
}

SyncEngine::~SyncEngine() = default;

void SyncEngine::add(const std::vector<PendingDatabaseChange>& changes) {
  {
    std::lock_guard lock(mutex_);
    for (const auto& c : changes) state_->addDatabaseChange(c);
  }
  // Called after the lock is released because scheduleSend takes mutex_ itself; several adds
  // within sendDelay share one scheduled send.
  if (config_.automaticallySync) scheduleSend(config_.sendDelay);
}

void SyncEngine::add(const std::vector<PendingRecordZoneChange>& changes) {
  {
    std::lock_guard lock(mutex_);
    for (const auto& c : changes) state_->addRecordChange(c);
  }
  if (config_.automaticallySync) scheduleSend(config_.sendDelay);
}

void SyncEngine::remove(const std::vector<PendingRecordZoneChange>& changes) {
  std::lock_guard lock(mutex_);
  // Passes no epoch, unlike removeIfUnchanged, which passes the epoch a caller saw so that a
  // change queued again since then is kept.
  for (const auto& c : changes) state_->removeRecordChange(c, std::nullopt);
}

void SyncEngine::removeIfUnchanged(const PendingRecordZoneChange& change, uint64_t epoch) {
  std::lock_guard lock(mutex_);
  state_->removeRecordChange(change, epoch);
}

std::vector<PendingChangeEntry> SyncEngine::pendingRecordZoneChanges() const {
  std::lock_guard lock(mutex_);
  return state_->pendingRecords.entries();
}

StateSerialization SyncEngine::serialization() const {
  std::lock_guard lock(mutex_);
  return {state_->toJson()};
}

void SyncEngine::fetchChanges(FetchChangesOptions, Completion done) {
  enqueue([this] { return runFetch(); }, std::move(done));
}

void SyncEngine::sendChanges(SendChangesOptions, Completion done) {
  enqueue([this] { return runSend(); }, std::move(done));
}

// done runs on the worker thread with whatever the operation returned; an empty optional means
// success.
void SyncEngine::enqueue(std::function<std::optional<CloudError>()> op, Completion done) {
  // The strong reference keeps the engine alive until a requested operation ends.
  worker_->post([self = shared_from_this(), op = std::move(op), done = std::move(done)] {
    auto error = op();
    if (done) done(std::move(error));
  });
}

// Blocks the worker until the delegate calls done or drops every copy of it. With no delegate
// left, the event is dropped and nothing waits.
void SyncEngine::deliver(Event event) {
  auto delegate = config_.delegate.lock();
  if (!delegate) return;
  auto latch = std::make_shared<Latch>();
  auto opener = Latch::opener(latch);
  delegate->handleEvent(std::move(event), *this, [latch, opener] { latch->open(); });
  // Without this reset the local handle would keep the opener alive, and a delegate that discarded
  // its callable would leave the worker waiting forever.
  opener.reset();
  // The worker holds no strong reference to the delegate while it waits.
  delegate.reset();
  latch->wait();
}

// Waits the same way as deliver. A callable dropped uncalled leaves slot empty, so the result is
// nullopt and sendOneBatch stops as if nothing were pending.
std::optional<RecordZoneChangeBatch> SyncEngine::requestBatch() {
  auto delegate = config_.delegate.lock();
  if (!delegate) return std::nullopt;
  auto latch = std::make_shared<Latch>();
  auto slot = std::make_shared<std::optional<RecordZoneChangeBatch>>();
  auto opener = Latch::opener(latch);
  delegate->nextRecordZoneChangeBatch(SendChangesContext{}, *this,
                                      [latch, slot, opener](std::optional<RecordZoneChangeBatch> batch) {
                                        *slot = std::move(batch);
                                        latch->open();
                                      });
  opener.reset();
  delegate.reset();
  latch->wait();
  return std::move(*slot);
}

void SyncEngine::deliverState() { deliver(StateUpdate{serialization()}); }

AccountSnapshot SyncEngine::checkAccount() {
  AccountSnapshot account = config_.account ? config_.account() : AccountSnapshot{};
  std::optional<AccountChange::Type> change;
  {
    std::lock_guard lock(mutex_);
    // Only an available account with a user id counts. With user A stored and signed out, account
    // A gives signIn and account B gives switchAccounts. With A stored and not signed out,
    // noAccount gives signOut and account A gives no change.
    const bool present = !account.userId.empty() && account.status == AccountStatus::available;
    if (present && (!state_->userId || state_->signedOut) && state_->userId.value_or(account.userId) == account.userId) {
      change = AccountChange::Type::signIn;
    } else if (present && state_->userId && *state_->userId != account.userId) {
      // A different user, even after a sign-out: nothing of the old account may reach the new one.
      change = AccountChange::Type::switchAccounts;
      state_->forgetAccountData();
    } else if (account.status == AccountStatus::noAccount && state_->userId && !state_->signedOut) {
      change = AccountChange::Type::signOut;
    }
    // A sign-out keeps userId, so a later sign-in can be told apart from a switch.
    if (change == AccountChange::Type::signOut) {
      state_->signedOut = true;
    } else if (change) {
      state_->userId = account.userId;
      state_->signedOut = false;
    }
  }
  // Delivered outside the lock because deliverState calls serialization, which takes mutex_.
  if (change) {
    deliver(AccountChange{*change});
    deliverState();
  }
  // An account without a database and without its own failure still gets one, so callers need test
  // only failure before using database.
  if (!account.database && !account.failure) {
    account.failure = CloudError{kNotAuthenticated, "no cloud account is signed in", nullptr};
  }
  return account;
}

std::optional<CloudError> SyncEngine::runFetch() {
  // Will and DidFetchChanges bracket every fetch, even when the account check fails, so the
  // delegate's status always returns to idle.
  deliver(WillFetchChanges{});
  auto account = checkAccount();
  std::optional<CloudError> failure = account.failure;
  if (!failure) {
    auto& db = *account.database;
    int64_t token;
    {
      std::lock_guard lock(mutex_);
      token = state_->dbToken;
    }
    auto changes = db.fetchDatabaseChanges(token);
    if (changes.error) {
      failure = changes.error;
    } else {
      // The zones to fetch are the changed zones plus every zone with a stored token, minus the
      // deleted ones. For example, changed {a}, tokens {b, c} and deleted {c} fetch a and b.
      std::set<std::string> zones(changes.value->changedZones.begin(), changes.value->changedZones.end());
      {
        std::lock_guard lock(mutex_);
        // Stored before the zones are fetched; a zone that then fails keeps its older token and,
        // because it still has one, is fetched again next time.
        state_->dbToken = changes.value->newToken;
        for (const auto& d : changes.value->deletions) state_->zoneTokens.erase(d.zoneName);
        for (const auto& [zone, t] : state_->zoneTokens) zones.insert(zone);
      }
      if (!changes.value->deletions.empty()) deliver(FetchedDatabaseChanges{changes.value->deletions});
      for (const auto& d : changes.value->deletions) zones.erase(d.zoneName);
      for (const auto& zone : zones) {
        // The first failing zone stops the rest; the state is still delivered for the pages
        // already stored.
        if ((failure = fetchZone(db, zone))) break;
      }
      deliverState();
    }
  }
  deliver(DidFetchChanges{});
  return failure;
}

// Pages through one zone and stores each page's token only after the delegate has handled that
// page, so an interrupted fetch resumes at the first unhandled page.
std::optional<CloudError> SyncEngine::fetchZone(Database& db, const std::string& zone) {
  for (;;) {
    ZoneToken token;
    {
      std::lock_guard lock(mutex_);
      // operator[] inserts a default token for a zone not seen before; the incarnation check below
      // skips tokens whose incarnation is 0.
      token = state_->zoneTokens[zone];
    }
    auto page = db.fetchZoneChanges(zone, token, config_.pageSize);
    if (page.error) {
      // A zone that went away is reported by the database changes of the next fetch.
      if (page.error->code == kZoneNotFound || page.error->code == kUserDeletedZone) return std::nullopt;
      return page.error;
    }
    // A token of an older incarnation: the zone was deleted and made again
    // (by another device) since this one last fetched it. The database
    // changes then only tell of the new zone, but what this device had
    // uploaded is gone all the same, so it hears of the deletion here.
    if (token.incarnation != 0 && page.value->newToken.incarnation != token.incarnation) {
      deliver(FetchedDatabaseChanges{{{zone, ZoneDeletionReason::deleted}}});
    }
    std::vector<std::filesystem::path> files;
    if (!page.value->modifications.empty() || !page.value->deletions.empty()) {
      downloadAssets(db, page.value->modifications, files);
      deliver(FetchedRecordZoneChanges{std::move(page.value->modifications), std::move(page.value->deletions)});
      std::error_code ec;
      // deliver returns only after the event is handled, so the downloaded files can be removed
      // right away; removal errors are ignored.
      for (const auto& f : files) std::filesystem::remove(f, ec);
    }
    {
      std::lock_guard lock(mutex_);
      state_->zoneTokens[zone] = page.value->newToken;
    }
    deliverState();
    // Loops while the server reports more pages; each round rereads the token just stored.
    if (!page.value->moreComing) return std::nullopt;
  }
}

// Replaces every asset field that has an id with one pointing at a fresh file in assetCache. A
// failed download leaves fileURL empty, but the path is still listed, so any partial file is
// removed afterwards.
void SyncEngine::downloadAssets(Database& db, std::vector<Record>& records, std::vector<std::filesystem::path>& files) {
  std::error_code ec;
  std::filesystem::create_directories(config_.assetCache, ec);
  // owner_all replaces the folder's permissions, so only the owner can read, write or enter it.
  std::filesystem::permissions(config_.assetCache, std::filesystem::perms::owner_all, ec);
  for (auto& record : records) {
    // The fields are copied into a map first because record.set changes them while they are
    // walked.
    for (const auto& [key, field] : std::map(record.fields())) {
      const auto* asset = std::get_if<Asset>(&field);
      if (!asset || asset->assetId.empty()) continue;
      const auto dest = config_.assetCache / platform::randomUuidText();
      Asset downloaded{{}, asset->assetId};
      if (!db.downloadAsset(asset->assetId, dest)) downloaded.fileURL = dest;
      files.push_back(dest);
      record.set(key, downloaded);
    }
    record.clearChangedKeys();
  }
}

std::optional<CloudError> SyncEngine::runSend() {
  deliver(WillSendChanges{});
  auto account = checkAccount();
  std::optional<CloudError> failure = account.failure;
  if (!failure) {
    size_t budget;
    {
      std::lock_guard lock(mutex_);
      // Re-added changes (conflicts won, zones re-made) need extra rounds; this bounds them.
      budget = 4 + 3 * (state_->pendingRecords.size() / std::max<size_t>(config_.batchSize, 1) + 1);
    }
    while (budget-- > 0 && !failure) {
      // Pending zones are saved first in each round, so a zone queued again after a lost-zone
      // failure exists before the next batch goes into it.
      if ((failure = sendPendingZones(*account.database))) break;
      if (!sendOneBatch(*account.database, failure)) break;
    }
  }
  deliver(DidSendChanges{});
  return failure;
}

// A transient error keeps the zone change pending and is returned after the others are tried;
// success and any other error both drop the change.
std::optional<CloudError> SyncEngine::sendPendingZones(Database& db) {
  std::vector<PendingDatabaseChange> zones;
  {
    std::lock_guard lock(mutex_);
    zones = state_->pendingDb;
  }
  // With nothing pending, no events are delivered.
  if (zones.empty()) return std::nullopt;
  std::optional<CloudError> failure;
  for (const auto& z : zones) {
    auto error = db.saveZone(z.saveZone);
    if (error && isTransient(error->code)) {
      failure = error;
      continue;
    }
    std::lock_guard lock(mutex_);
    std::erase(state_->pendingDb, z);
  }
  deliver(SentDatabaseChanges{});
  deliverState();
  return failure;
}

// Takes a snapshot of the pending changes with their epochs before asking for a batch, so each
// sent change is removed only if it was not queued again after the snapshot.
bool SyncEngine::sendOneBatch(Database& db, std::optional<CloudError>& failure) {
  PendingChangeList snapshot;
  {
    std::lock_guard lock(mutex_);
    snapshot = state_->pendingRecords;
  }
  if (snapshot.empty()) return false;
  auto batch = requestBatch();
  if (!batch) return false;

  auto epochOf = [&](const RecordID& id) { return snapshot.epochOf(id); };
  SentRecordZoneChanges sent;
  std::vector<Record> toSave;
  for (auto& record : batch->recordsToSave) {
    bool uploaded = true;
    for (const auto& [key, field] : std::map(record.fields())) {
      const auto* asset = std::get_if<Asset>(&field);
      // An empty assetId marks a local file not yet uploaded. One failed upload fails the whole
      // record, which is then not saved.
      if (!asset || !asset->assetId.empty()) continue;
      auto id = db.uploadAsset(asset->fileURL);
      if (id.error) {
        sent.failedRecordSaves.push_back({record, *id.error});
        uploaded = false;
        break;
      }
      record.set(key, Asset{{}, *id.value});
    }
    if (uploaded) toSave.push_back(std::move(record));
  }
  // moved starts true when an upload failed, because that record is reported to the delegate.
  bool moved = !sent.failedRecordSaves.empty();
  std::map<std::string, std::vector<Record>> byZone;
  for (auto& r : toSave) byZone[r.recordID().zoneName].push_back(std::move(r));
  for (auto& [zone, records] : byZone) {
    auto results = db.modifyRecords(zone, records);
    for (size_t i = 0; i < records.size(); ++i) {
      // An error from the whole call applies to every record of that zone.
      SaveResult result = results.error ? SaveResult{std::nullopt, results.error} : std::move((*results.value)[i]);
      if (result.saved) {
        sent.savedRecords.push_back(std::move(*result.saved));
        moved = true;
      } else {
        if (!isTransient(result.error->code)) moved = true;
        sent.failedRecordSaves.push_back({records[i], *result.error});
      }
    }
  }
  // Removed before the delegate hears of it, so that a change it adds again stays.
  for (const auto& r : sent.savedRecords) {
    if (auto e = epochOf(r.recordID())) removeIfUnchanged({r.recordID()}, *e);
  }
  // True only when nothing was saved and every failure was transient. One saved record plus one
  // rate-limited record is not transientOnly, so failure is reset and the loop goes on.
  bool transientOnly = sent.savedRecords.empty() && !sent.failedRecordSaves.empty();
  for (const auto& f : sent.failedRecordSaves) {
    if (!isTransient(f.error.code)) {
      transientOnly = false;
      if (auto e = epochOf(f.record.recordID())) removeIfUnchanged({f.record.recordID()}, *e);
    } else {
      // Only the first transient error is kept.
      failure = failure ? failure : f.error;
    }
  }
  if (!transientOnly) failure.reset();
  deliver(std::move(sent));
  deliverState();
  // A transient-only batch is retried later with backoff; any other outcome resets the delay to
  // 1000 ms.
  if (transientOnly && config_.automaticallySync) {
    scheduleSend(retryDelay_);
    retryDelay_ = std::min(retryDelay_ * 2, kMaxRetryDelay);
  } else if (!transientOnly) {
    retryDelay_ = std::chrono::milliseconds(1000);
  }
  // true keeps runSend's loop going.
  return moved && !transientOnly;
}

// The first fetch runs at once. The posted fetch and the poll chain hold the engine only weakly,
// so releasing the last handle ends them.
void SyncEngine::startAutomatic() {
  std::weak_ptr<SyncEngine> weak = shared_from_this();
  worker_->post([weak] {
    if (auto self = weak.lock()) self->runFetch();
  });
  schedulePoll();
}

// At most one send is scheduled at a time. The flag is cleared just before runSend, so an add made
// during the send schedules the next one.
void SyncEngine::scheduleSend(std::chrono::milliseconds delay) {
  {
    std::lock_guard lock(mutex_);
    if (sendScheduled_) return;
    sendScheduled_ = true;
  }
  std::weak_ptr<SyncEngine> weak = weak_from_this();
  worker_->postAfter(delay, [weak] {
    auto self = weak.lock();
    if (!self) return;
    {
      std::lock_guard lock(self->mutex_);
      self->sendScheduled_ = false;
    }
    self->runSend();
  });
}

void SyncEngine::schedulePoll() {
  std::weak_ptr<SyncEngine> weak = weak_from_this();
  worker_->postAfter(kPollInterval, [weak] {
    auto self = weak.lock();
    if (!self) return;
    // Editing the account file signs in, out or switches: a device that is
    // only listening hears of it here, not at its next fetch or send.
    auto account = self->checkAccount();
    // -1 is also lastCounter_'s starting value and stands for no database, so the first poll that
    // finds a database always fetches.
    const int64_t counter = account.database ? account.database->changeCounter() : -1;
    if (counter != self->lastCounter_) {
      self->lastCounter_ = counter;
      self->runFetch();
    }
    // Rescheduled only after the tick, including any fetch, has finished, so ticks never overlap.
    self->schedulePoll();
  });
}

}  // namespace cloud::engine
