/*
 * Fills in a SyncEnvironment field by field, so a test can set only what it needs and keep the
 * platform queues, standard folders, engine factory and account query for the rest. The default
 * engine factory opens the container for the given id each time an engine is made. It passes the
 * engine the saved state, the weak delegate and the asset cache folder.
 */
#include "modules/quenlow-sync/sync_environment.h"

#include "modules/quenlow-sync/cloud/container.h"
#include "modules/quenlow-sync/cloud/sync_engine.h"
#include "platform/dispatch.h"

namespace {

SyncEnvironment::EngineFactory standardEngines(SyncPaths paths) {
  return [paths](const std::string& containerId, std::optional<cloud::engine::StateSerialization> state,
                 std::weak_ptr<cloud::engine::EngineDelegate> delegate) -> std::shared_ptr<cloud::engine::Engine> {
    auto container = cloud::Container::open(containerId, paths.accountFile());
    cloud::engine::Configuration config;
    // The account is asked of the container each time the engine calls this, not read once when
    // the engine is made.
    config.account = [container] { return container->currentAccount(); };
    config.stateSerialization = std::move(state);
    config.delegate = std::move(delegate);
    config.assetCache = paths.assetCache();
    return cloud::engine::SyncEngine::make(std::move(config));
  };
}

}  // namespace

SyncEnvironment SyncEnvironment::standard() { return completed({}); }

SyncEnvironment SyncEnvironment::completed(SyncEnvironment env) {
  const SyncPaths standardPaths = SyncPaths::standard();
  if (!env.mainActor) env.mainActor = &platform::mainQueue();
  if (!env.providerExecutor) env.providerExecutor = &platform::globalQueue();
  if (!env.paths.applicationSupport) env.paths.applicationSupport = standardPaths.applicationSupport;
  if (!env.paths.documents) env.paths.documents = standardPaths.documents;
  if (!env.paths.accountFile) env.paths.accountFile = standardPaths.accountFile;
  if (!env.paths.assetCache) env.paths.assetCache = standardPaths.assetCache;
  // Linux has no operating-system version gate for the stand-in cloud.
  if (!env.syncSupported) env.syncSupported = [] { return true; };
  // This runs after the paths are filled, so the factory captures the completed paths, including
  // any folders a test supplied.
  if (!env.makeEngine) env.makeEngine = standardEngines(env.paths);
  if (!env.accountStatus) {
    // Each query opens the container afresh, with the account file path as it resolves at that
    // moment.
    env.accountStatus = [paths = env.paths](const std::string& containerId, auto completion) {
      cloud::Container::open(containerId, paths.accountFile())->accountStatus(std::move(completion));
    };
  }
  return env;
}
