#pragma once
// The one native object behind the JavaScript module "QuenlowSync". It holds
// the sync controller from the first "start" until "stop"; every function
// that touches it runs its work on the main actor.

#include <memory>
#include <string>

#include "modules/framework/nm.h"
#include "modules/quenlow-sync/sync_engine_controller.h"
#include "modules/quenlow-sync/sync_environment.h"

class QuenlowSyncModule : public nm::Module, public std::enable_shared_from_this<QuenlowSyncModule> {
 public:
  static constexpr const char* kUnsupportedMessage = "CloudKit sync requires iOS 17 / macOS 14";

  static std::shared_ptr<QuenlowSyncModule> make(std::weak_ptr<nm::HostContext> context,
                                                 SyncEnvironment environment = {});

  nm::ModuleDefinition definition() override;

  // Main actor; for tests.
  const std::shared_ptr<SyncEngineController>& heldController() const { return controllerHolder_; }

  QuenlowSyncModule(std::weak_ptr<nm::HostContext> context, SyncEnvironment environment);

 private:
  std::shared_ptr<SyncEngineController> controller(const std::string& containerId);
  void getAccountStatusInternal(const std::string& containerId, nm::Promise promise);
  void startInternal(const std::string& containerId, nm::Promise promise);
  void stopInternal(bool deleteLocalState, nm::Promise promise);
  void queueUpsertsInternal(const std::vector<nm::Object>& records, nm::Promise promise);
  void kickSyncInternal(nm::Promise promise);

  SyncEnvironment env_;
  std::shared_ptr<SyncEngineController> controllerHolder_;  // main actor
};

// For the host's module list.
std::shared_ptr<nm::Module> makeQuenlowSyncModule(std::weak_ptr<nm::HostContext> context);
