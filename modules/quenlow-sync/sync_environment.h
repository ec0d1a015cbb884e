#pragma once
// What the sync module runs on. Hosts take the defaults; tests hand in a
// manual main queue, their own folders, a fake engine and a version switch.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "modules/quenlow-sync/cloud/database.h"
#include "modules/quenlow-sync/cloud/engine_types.h"
#include "modules/quenlow-sync/sync_paths.h"
#include "platform/executor.h"

struct SyncEnvironment {
  using EngineFactory = std::function<std::shared_ptr<cloud::engine::Engine>(
      const std::string& containerId, std::optional<cloud::engine::StateSerialization> state,
      std::weak_ptr<cloud::engine::EngineDelegate> delegate)>;
  using AccountStatusQuery = std::function<void(
      const std::string& containerId, std::function<void(cloud::AccountStatus, std::optional<cloud::CloudError>)>)>;

  platform::Executor* mainActor = nullptr;         // all controller state lives here
  platform::Executor* providerExecutor = nullptr;  // builds outgoing records from copies
  SyncPaths paths;
  std::function<bool()> syncSupported;
  EngineFactory makeEngine;
  AccountStatusQuery accountStatus;

  // The main queue, the global pool, the standard folders and the engine
  // over the container named in the account file, syncing on its own schedule.
  static SyncEnvironment standard();
  // Fills what `partial` leaves empty from standard().
  static SyncEnvironment completed(SyncEnvironment partial);
};
