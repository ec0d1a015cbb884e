#include "host/module_registry.h"

#include "modules/quenlow-audio/quenlow_audio_module.h"
#include "modules/quenlow-intelligence/quenlow_intelligence_module.h"
#include "modules/quenlow-sync/quenlow_sync_module.h"
#include "pagewell/pgw_pdf_view_manager.h"

namespace arbelune::host {

std::vector<nm::ModuleFactory> registeredModules(VideoPlayerFactory videoPlayers, QuenlowViewFactories views,
                                                 std::shared_ptr<DesktopHost> desktop) {
  return {
      [videoPlayers = std::move(videoPlayers), views = std::move(views),
       desktop = std::move(desktop)](std::weak_ptr<nm::HostContext> context) {
        QuenlowAudioEnvironment environment;
        environment.videoPlayerFactory = videoPlayers;
        environment.views = views;
        environment.desktop = desktop;
        return QuenlowAudioModule::make(std::move(context), std::move(environment));
      },
      makeQuenlowIntelligenceModule,
      makeQuenlowSyncModule,
      pagewell::makePGWPdfViewManager,
  };
}

}  // namespace arbelune::host
