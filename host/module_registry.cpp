/*
 * Builds the module factories that every host registers, in order, and the list of component
 * views. The audio module's factory is a lambda that captures the host's video player factory,
 * view factories and desktop host once, then fills a fresh environment from them for each context
 * it receives. The other factories are passed through unchanged, and the two PDF view managers are
 * made from the Qt widget makers that draw them.
 */
#include "host/module_registry.h"

#include "host/blob_module.h"
#include "modules/quenlow-audio/quenlow_audio_module.h"
#include "modules/quenlow-intelligence/quenlow_intelligence_module.h"
#include "modules/quenlow-sync/quenlow_sync_module.h"
#include "pagewell/pdf_manager.h"
#include "pagewell/pgw_pdf_page_view_manager.h"
#include "pagewell/pgw_pdf_view_manager.h"
#include "pagewell/qt/pdf_page_view_widget.h"
#include "pagewell/qt/pdf_views.h"

namespace arbelune::host {

std::vector<nm::ModuleFactory> registeredModules(VideoPlayerFactory videoPlayers, QuenlowViewFactories views,
                                                 std::shared_ptr<DesktopHost> desktop) {
  return {
      [videoPlayers = std::move(videoPlayers), views = std::move(views),
       desktop = std::move(desktop)](std::weak_ptr<nm::HostContext> context) {
        // The captured values are copied, not moved, so the factory still holds them if it is
        // called again for another context.
        QuenlowAudioEnvironment environment;
        environment.videoPlayerFactory = videoPlayers;
        environment.views = views;
        environment.desktop = desktop;
        return QuenlowAudioModule::make(std::move(context), std::move(environment));
      },
      makeQuenlowIntelligenceModule,
      makeQuenlowSyncModule,
      makeBlobBridgeModule,
      pagewell::makePdfManager,
      pagewell::pgwPdfViewManagerMaking(pagewell::qt::makeLegacyPdfView),
      pagewell::pgwPdfPageViewManagerMaking(pagewell::qt::makePdfPageViewWidget),
  };
}

std::vector<nm::ViewDef> registeredComponents() { return {pagewell::qt::pdfViewComponent()}; }

}  // namespace arbelune::host
