#pragma once
// The native modules every host runs, in registration order. A module library
// joins by adding its factory in module_registry.cpp and linking its target
// to arbelune_modules in host/CMakeLists.txt.

#include <memory>
#include <vector>

#include "modules/framework/module.h"
#include "modules/quenlow-audio/desktop/desktop_host.h"
#include "modules/quenlow-audio/transport/video_player.h"
#include "modules/quenlow-audio/views/quenlow_views.h"

namespace arbelune::host {

// videoPlayers: the host's shared video player; without one, "videoAttach"
// leaves no player. views: the host's widgets for the audio module's views;
// without them those views make nothing. The PDF viewer's views are Qt widgets.
// desktop: the host's windows and desktop for the audio module's desktop
// services; without it they find no window.
std::vector<nm::ModuleFactory> registeredModules(VideoPlayerFactory videoPlayers = {},
                                                 QuenlowViewFactories views = {},
                                                 std::shared_ptr<DesktopHost> desktop = nullptr);

// The views of the component system, which NativeViews finds before any
// module's view of the same name.
std::vector<nm::ViewDef> registeredComponents();

}  // namespace arbelune::host
