#pragma once
// The headless runner: `arbelune-run BUNDLE [--timeout SECONDS] [--option KEY=VALUE]...`.
//
// Runs a plain-script bundle (a local file) with the given modules on the
// main queue that is installed (the runner program's is a Qt loop on its main
// thread, see runner_main.cpp). Each --option becomes a
// string in the launch options of the "main" app, beside "bundlePath". The run ends when the
// bundle calls exit(code), which becomes the process status.
//   0…255  exit(code); 1 also for an uncaught exception while evaluating the
//          bundle or starting its "main" app (the error is printed)
//   2      bad command line, or a bundle that is missing, unreadable or not a local file
//   124    --timeout elapsed before exit() was called

#include <memory>
#include <vector>

#include "modules/framework/module.h"

namespace arbelune::host {

inline constexpr int kUsageStatus = 2;
inline constexpr int kTimeoutStatus = 124;

class ViewSurface;

// `views`: where the bundle's native views go; none leaves them unshown.
// `components`: the component system's views.
int runBundle(int argc, char** argv, const std::vector<nm::ModuleFactory>& modules,
              std::shared_ptr<ViewSurface> views = nullptr, const std::vector<nm::ViewDef>& components = {});

}  // namespace arbelune::host
