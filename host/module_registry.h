#pragma once
// The native modules every host runs, in registration order. A module library
// joins by adding its factory in module_registry.cpp and linking its target
// to arbelune_modules in host/CMakeLists.txt.

#include <vector>

#include "modules/framework/module.h"
#include "modules/quenlow-audio/transport/video_player.h"

namespace arbelune::host {

// videoPlayers: the host's shared video player; without one, "videoAttach"
// leaves no player.
std::vector<nm::ModuleFactory> registeredModules(VideoPlayerFactory videoPlayers = {});

}  // namespace arbelune::host
