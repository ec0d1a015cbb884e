// "renderBacking" and "renderBackingFmt": each render is one work item on the
// global queue, which reads no module state and settles the promise there.

#include "modules/quenlow-audio/render/backing_render_functions.h"

#include "modules/quenlow-audio/render/backing_render.h"
#include "platform/dispatch.h"

namespace {

void renderBackingInternal(std::string inPath, std::string outPath, double rate, double pitchCents,
                           std::optional<std::string> format, nm::Promise promise) {
  // The render runs on the global queue, not the calling thread. The paths and format are moved
  // into the work item, and the promise is copied into it.
  platform::globalQueue().post([in = std::move(inPath), out = std::move(outPath), rate, pitchCents,
                                format = std::move(format), promise] {
    const auto rendered = renderBackingFile(in, out, rate, pitchCents, format);
    // The promise resolves to null when the render gives none; otherwise it resolves to an object
    // with the file URL and the duration in seconds.
    promise.resolve(rendered ? nm::Value(nm::Object{{"uri", rendered->uri}, {"durationSec", rendered->durationSec}})
                             : nm::Value(nullptr));
  });
}

}  // namespace

void defineRenderFunctions(nm::ModuleDefinition& d) {
  d.asyncFunction("renderBacking", [](std::string in, std::string out, double rate, double cents, nm::Promise promise) {
    // No format name is passed, so an output ending in ".m4a" (any case) renders as m4a and every
    // other path as wav.
    renderBackingInternal(std::move(in), std::move(out), rate, cents, std::nullopt, std::move(promise));
  });
  d.asyncFunction("renderBackingFmt", [](std::string in, std::string out, double rate, double cents, std::string format,
                                         nm::Promise promise) {
    // The given format name is passed on unchecked to choose the encoder.
    renderBackingInternal(std::move(in), std::move(out), rate, cents, std::move(format), std::move(promise));
  });
}
