// The video rows of the module's function table, in the table's order.

#include "modules/quenlow-audio/transport/transport.h"
#include "modules/quenlow-audio/transport/video_thumbnail.h"

void Transport::defineVideoFunctions(nm::ModuleDefinition& d) {
  d.asyncFunction("videoThumbnail", [](std::string path, double maxSize, nm::Promise promise) {
    const auto thumbnail = videoThumbnail(path, maxSize);
    promise.resolve(thumbnail ? nm::Value(*thumbnail) : nm::Value(nullptr));
  });
  d.function("videoAttach", [this](std::string path) { videoAttachInternal(std::move(path)); });
  d.function("videoDetach", [this] { videoDetachInternal(); });
}
