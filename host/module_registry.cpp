#include "host/module_registry.h"

#include "modules/quenlow-audio/quenlow_audio_module.h"
#include "modules/quenlow-sync/quenlow_sync_module.h"

namespace arbelune::host {

std::vector<nm::ModuleFactory> registeredModules() {
  return {
      [](std::weak_ptr<nm::HostContext> context) { return QuenlowAudioModule::make(std::move(context)); },
      makeQuenlowSyncModule,
  };
}

}  // namespace arbelune::host
