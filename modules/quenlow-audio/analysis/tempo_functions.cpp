// "detectTempo": the tempo of a file by path, worked out on the global queue
// without touching module state.

#include "audio/files/audio_file_reader.h"
#include "modules/quenlow-audio/analysis/analysis_functions.h"
#include "modules/quenlow-audio/analysis/tempo.h"
#include "platform/dispatch.h"

namespace {

void detectTempoInternal(const std::string& path, nm::Promise promise) {
  const auto reader = audio::AudioFileReader::open(path);
  const auto tempo = reader ? detectTempo(*reader) : std::nullopt;
  promise.resolve(tempo ? nm::Value(nm::Object{{"bpm", tempo->bpm}, {"confidence", tempo->confidence}})
                        : nm::Value(nullptr));
}

}  // namespace

void defineTempoFunctions(nm::ModuleDefinition& d) {
  d.asyncFunction("detectTempo", [](std::string path, nm::Promise promise) {
    platform::globalQueue().post([path = std::move(path), promise] { detectTempoInternal(path, promise); });
  });
}
