/*
 * Connects the JavaScript functions to one SyncEngineController that is made on the first start
 * and dropped on stop. When sync is unsupported, every async function answers at once: start
 * rejects, getAccountStatus resolves "unsupported" and the rest resolve empty. Otherwise start,
 * stop, queueUpserts and kickSync post their work to the main actor, where the held controller is
 * read and changed. The controller's events reach sendEvent through a weak reference to the
 * module.
 */
#include "modules/quenlow-sync/quenlow_sync_module.h"

#include "modules/quenlow-sync/record_conversion.h"

namespace {

// couldNotDetermine, and any value outside the listed enumerators, leaves the switch and gives
// "couldNotDetermine".
const char* accountStatusText(cloud::AccountStatus status) {
  switch (status) {
    case cloud::AccountStatus::available: return "available";
    case cloud::AccountStatus::restricted: return "restricted";
    case cloud::AccountStatus::noAccount: return "noAccount";
    case cloud::AccountStatus::temporarilyUnavailable: return "temporarilyUnavailable";
    case cloud::AccountStatus::couldNotDetermine: break;
  }
  return "couldNotDetermine";
}

}  // namespace

std::shared_ptr<QuenlowSyncModule> QuenlowSyncModule::make(std::weak_ptr<nm::HostContext> context,
                                                           SyncEnvironment environment) {
  return std::make_shared<QuenlowSyncModule>(std::move(context), SyncEnvironment::completed(std::move(environment)));
}

QuenlowSyncModule::QuenlowSyncModule(std::weak_ptr<nm::HostContext> context, SyncEnvironment environment)
    : Module(std::move(context)), env_(std::move(environment)) {}

std::shared_ptr<nm::Module> makeQuenlowSyncModule(std::weak_ptr<nm::HostContext> context) {
  return QuenlowSyncModule::make(std::move(context));
}

nm::ModuleDefinition QuenlowSyncModule::definition() {
  nm::ModuleDefinition d("QuenlowSync");
  d.events({"onInbound", "onSaved", "onAccountStatus", "onSyncStatus", "onFullReuploadNeeded"})
      .function("isSupported", [this] { return env_.syncSupported(); })
      .asyncFunction("getAccountStatus", [this](std::string containerId, nm::Promise p) {
        getAccountStatusInternal(containerId, p);
      })
      .asyncFunction("start", [this](std::string containerId, nm::Promise p) { startInternal(containerId, p); })
      .asyncFunction("stop", [this](bool deleteLocalState, nm::Promise p) { stopInternal(deleteLocalState, p); })
      .asyncFunction("queueUpserts",
                     [this](std::vector<nm::Object> records, nm::Promise p) { queueUpsertsInternal(records, p); })
      .asyncFunction("kickSync", [this](nm::Promise p) { kickSyncInternal(p); });
  return d;
}

std::shared_ptr<SyncEngineController> QuenlowSyncModule::controller(const std::string& containerId) {
  // Once made, the controller is reused, so a later start with another container id still syncs
  // the first container until stop clears it.
  if (controllerHolder_) return controllerHolder_;  // whatever container id is passed now
  std::weak_ptr<QuenlowSyncModule> weak = weak_from_this();
  auto emit = [weak](const std::string& event, nm::Object body) {
    // Once the module is gone, the event is dropped instead of keeping the module alive.
    if (auto module = weak.lock()) module->sendEvent(event, body);
  };
  controllerHolder_ = std::make_shared<SyncEngineController>(containerId, std::move(emit), env_);
  return controllerHolder_;
}

void QuenlowSyncModule::getAccountStatusInternal(const std::string& containerId, nm::Promise promise) {
  if (!env_.syncSupported()) {
    promise.resolve("unsupported");
    return;
  }
  // An error that comes with the status is ignored: the status decides.
  env_.accountStatus(containerId, [promise](cloud::AccountStatus status, std::optional<cloud::CloudError>) {
    promise.resolve(accountStatusText(status));
  });
}

void QuenlowSyncModule::startInternal(const std::string& containerId, nm::Promise promise) {
  if (!env_.syncSupported()) {
    promise.reject("E_UNSUPPORTED", kUnsupportedMessage);
    return;
  }
  env_.mainActor->post([self = shared_from_this(), containerId, promise] {
    // The controller is made or reused here on the main actor, and the text start returns becomes
    // the rejection message.
    if (auto failure = self->controller(containerId)->start()) {
      promise.reject("E_START", *failure);
    } else {
      promise.resolve(nullptr);
    }
  });
}

void QuenlowSyncModule::stopInternal(bool deleteLocalState, nm::Promise promise) {
  if (!env_.syncSupported()) {
    promise.resolve(nullptr);
    return;
  }
  env_.mainActor->post([self = shared_from_this(), deleteLocalState, promise] {
    // Local state is deleted only through a held controller, so stop(true) before any start
    // removes no files.
    if (self->controllerHolder_) self->controllerHolder_->stop(deleteLocalState);
    self->controllerHolder_.reset();
    promise.resolve(nullptr);
  });
}

void QuenlowSyncModule::queueUpsertsInternal(const std::vector<nm::Object>& records, nm::Promise promise) {
  if (!env_.syncSupported()) {
    promise.resolve(nullptr);
    return;
  }
  env_.mainActor->post([self = shared_from_this(), records, promise] {
    std::vector<PendingRecord> converted;
    for (const auto& dict : records) {
      // Dictionaries without text table, id and payloadJson are skipped silently, and with no
      // controller the converted records are discarded while the promise still resolves.
      if (auto record = pendingRecordFrom(dict)) converted.push_back(std::move(*record));
    }
    if (self->controllerHolder_) self->controllerHolder_->queueUpserts(converted);
    promise.resolve(nullptr);
  });
}

void QuenlowSyncModule::kickSyncInternal(nm::Promise promise) {
  if (!env_.syncSupported()) {
    promise.resolve(nullptr);
    return;
  }
  env_.mainActor->post([self = shared_from_this(), promise] {
    if (!self->controllerHolder_) {
      promise.resolve(nullptr);
      return;
    }
    // The promise settles only after both the fetch and the send, rejecting with the description
    // of the first error.
    self->controllerHolder_->kickSync([promise](std::optional<cloud::CloudError> error) {
      if (error) {
        promise.reject("E_SYNC", error->description);
      } else {
        promise.resolve(nullptr);
      }
    });
  });
}
