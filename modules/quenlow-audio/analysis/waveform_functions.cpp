// "getWaveform", "buildWaveformPeaks" and "detectTuningCents": analyses of a
// file by path on the global queue. They read no module state, so any
// number may run at once beside everything else.

#include "audio/files/audio_file_reader.h"
#include "modules/quenlow-audio/analysis/analysis_functions.h"
#include "modules/quenlow-audio/analysis/peaks.h"
#include "modules/quenlow-audio/analysis/tuning_offset.h"
#include "modules/quenlow-audio/analysis/waveform.h"
#include "platform/base64.h"
#include "platform/dispatch.h"

namespace {

// The peak bytes are sent as a base64 string next to the numbers that describe them.
nm::Value peaksAnswer(const WaveformPeaks& p) {
  return nm::Object{{"sampleRate", p.sampleRate},
                    {"samplesPerBin", p.samplesPerBin},
                    {"length", p.length},
                    {"bins", p.bins},
                    {"data", platform::base64Encode(p.bytes)}};
}

// An undecided tuning still becomes an object, with a zero offset and zero confidence.
nm::Value tuningAnswer(const TuningOffset& t) {
  return nm::Object{
      {"centsOffset", t.centsOffset}, {"a4Hz", t.a4Hz}, {"confidence", t.confidence}, {"peaks", t.peaks}};
}

// A file that cannot be opened, or that gives an empty envelope, resolves with an empty array, not
// null.
void getWaveformInternal(std::string path, int64_t buckets, nm::Promise promise) {
  platform::globalQueue().post([path = std::move(path), buckets, promise] {
    const auto reader = audio::AudioFileReader::open(path);
    nm::Array values;
    if (reader) {
      for (const double v : waveformEnvelope(*reader, buckets)) values.emplace_back(v);
    }
    promise.resolve(std::move(values));
  });
}

// Resolves null when the file cannot be opened or buildWaveformPeaks gives none.
void buildWaveformPeaksInternal(std::string path, int64_t samplesPerBin, nm::Promise promise) {
  platform::globalQueue().post([path = std::move(path), samplesPerBin, promise] {
    const auto reader = audio::AudioFileReader::open(path);
    const auto peaks = reader ? buildWaveformPeaks(*reader, samplesPerBin) : std::nullopt;
    promise.resolve(peaks ? peaksAnswer(*peaks) : nm::Value(nullptr));
  });
}

// Resolves null when the file cannot be opened or detectTuningOffset gives none. An undecided
// result still resolves as an object.
void detectTuningCentsInternal(std::string path, nm::Promise promise) {
  platform::globalQueue().post([path = std::move(path), promise] {
    const auto reader = audio::AudioFileReader::open(path);
    const auto tuning = reader ? detectTuningOffset(*reader) : std::nullopt;
    promise.resolve(tuning ? tuningAnswer(*tuning) : nm::Value(nullptr));
  });
}

}  // namespace

// Each function returns once its work is posted; the promise is resolved later on the global
// queue.
void defineWaveformFunctions(nm::ModuleDefinition& d) {
  d.asyncFunction("getWaveform", [](std::string path, int64_t buckets, nm::Promise promise) {
    getWaveformInternal(std::move(path), buckets, std::move(promise));
  });
  d.asyncFunction("buildWaveformPeaks", [](std::string path, int64_t samplesPerBin, nm::Promise promise) {
    buildWaveformPeaksInternal(std::move(path), samplesPerBin, std::move(promise));
  });
  d.asyncFunction("detectTuningCents", [](std::string path, nm::Promise promise) {
    detectTuningCentsInternal(std::move(path), std::move(promise));
  });
}
