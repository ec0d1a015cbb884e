// "extractAudio": the audio of a media file as an Apple MPEG-4 audio file.

#include "modules/quenlow-audio/recording/extract_audio.h"

#include "audio/files/m4a_export.h"
#include "modules/quenlow-audio/file_url.h"
#include "modules/quenlow-audio/output_placement.h"
#include "platform/dispatch.h"

namespace {

// The output's URL text, or none; a failed export leaves no partial file,
// and an export onto its own input leaves the input as it was.
std::optional<std::string> extractAudio(const std::string& input, const std::string& output) {
  OutputPlacement placement(input, output);
  if (!placement.usable()) return std::nullopt;
  placement.clearOutput();
  if (audio::exportAppleM4A(input, placement.writePath()) && placement.commit()) return fileUrlText(output);
  return std::nullopt;
}

}  // namespace

void defineExtractFunctions(nm::ModuleDefinition& d) {
  d.asyncFunction("extractAudio", [](std::string input, std::string output, nm::Promise promise) {
    platform::globalQueue().post([input = std::move(input), output = std::move(output), promise] {
      const auto url = extractAudio(input, output);
      promise.resolve(url ? nm::Value(*url) : nm::Value(nullptr));
    });
  });
}
