#pragma once
// The audio module's four native views, registered after its functions in
// this order: QuenlowKeysView (prop "keys", event "onKey"),
// QuenlowTrackpadView ("onZoom", "onScroll"), QuenlowDropView
// ("onDropFiles") and QuenlowVideoView. The module stays toolkit-free: the
// host hands in the factories of its toolkit's widgets.

#include "modules/framework/module_definition.h"
#include "modules/framework/view_def.h"

struct QuenlowViewFactories {
  nm::ViewDef::Factory keys;
  nm::ViewDef::Factory trackpad;
  nm::ViewDef::Factory drop;
  nm::ViewDef::Factory video;
};

// Views without a factory are declared all the same and make nothing.
void defineQuenlowViews(nm::ModuleDefinition& d, const QuenlowViewFactories& factories);
