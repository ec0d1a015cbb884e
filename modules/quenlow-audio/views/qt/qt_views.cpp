/*
 * Gives the host one factory per audio-module view, each building the matching Qt widget under the
 * parent it is handed.
 */
#include "modules/quenlow-audio/views/qt/qt_views.h"

#include "modules/quenlow-audio/views/qt/qt_drop_view.h"
#include "modules/quenlow-audio/views/qt/qt_keys_view.h"
#include "modules/quenlow-audio/views/qt/qt_trackpad_view.h"
#include "modules/quenlow-audio/views/qt/qt_video_view.h"

namespace {

// The host hands the parent as the QWidget* it is.
template <class Widget>
nm::ViewDef::Factory widget() {
  // The factory takes the parent as void* and casts it back to QWidget*.
  return [](void* parent) -> std::unique_ptr<nm::NativeView> {
    return std::make_unique<Widget>(static_cast<QWidget*>(parent));
  };
}

}  // namespace

QuenlowViewFactories makeQtViewFactories() {
  // The four factories are given by position, so their order must follow what QuenlowViewFactories
  // takes.
  return {widget<QtKeysView>(), widget<QtTrackpadView>(), widget<QtDropView>(), widget<QtVideoView>()};
}
