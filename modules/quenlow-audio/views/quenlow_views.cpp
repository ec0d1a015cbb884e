/*
 * Declares the four views with their events, the keys prop and the host's factories, then adds
 * them to the module definition in the order keys, trackpad, drop, video.
 */
#include "modules/quenlow-audio/views/quenlow_views.h"

#include "modules/quenlow-audio/views/quenlow_drop_view.h"
#include "modules/quenlow-audio/views/quenlow_keys_view.h"
#include "modules/quenlow-audio/views/quenlow_trackpad_view.h"
#include "modules/quenlow-audio/views/quenlow_video_view.h"

void defineQuenlowViews(nm::ModuleDefinition& d, const QuenlowViewFactories& factories) {
  nm::ViewDef keys(QuenlowKeysView::viewName);
  // The "keys" prop goes to setKeys; none of the other views has a prop.
  keys.events({"onKey"}).prop("keys", &QuenlowKeysView::setKeys).factory(factories.keys);
  nm::ViewDef trackpad(QuenlowTrackpadView::viewName);
  trackpad.events({"onZoom", "onScroll"}).factory(factories.trackpad);
  nm::ViewDef drop(QuenlowDropView::viewName);
  drop.events({"onDropFiles"}).factory(factories.drop);
  nm::ViewDef video(QuenlowVideoView::viewName);
  // The video view declares no events.
  video.factory(factories.video);
  d.view(std::move(keys)).view(std::move(trackpad)).view(std::move(drop)).view(std::move(video));
}
