// Every file analysis settles with its failure value on a file it cannot
// use (missing, empty, not audio, a header without data, an MPEG-4 file cut
// before its index), and with what decodes of a file cut short; none rejects
// or hangs.

#include <filesystem>
#include <fstream>

#include "audio/files/encoded_file_writer.h"
#include "modules/quenlow-audio/render/mp3_encoder.h"
#include "tests/quenlow-audio/analysis/waveform_test_files.h"

namespace zvtest {
namespace {

namespace fs = std::filesystem;

std::vector<float> tone(double seconds, double rate = 44100) {
  std::vector<float> x(static_cast<size_t>(seconds * rate));
  for (size_t i = 0; i < x.size(); ++i) x[i] = 0.5f * static_cast<float>(std::sin(2 * M_PI * 440 * static_cast<double>(i) / rate));
  return x;
}

std::string writeBytes(const std::string& name, const std::string& bytes) {
  const std::string path = analysisPath(name);
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

std::string cutTo(const std::string& path, double share) {
  fs::resize_file(path, static_cast<uintmax_t>(static_cast<double>(fs::file_size(path)) * share));
  return path;
}

std::string keepBytes(const std::string& path, uintmax_t bytes) {
  fs::resize_file(path, bytes);
  return path;
}

std::string writeMp3(const std::string& name, const std::vector<float>& x) {
  const std::string path = analysisPath(name);
  auto encoder = ZVMp3Encoder::create(path, 44100, 1, 192);
  EXPECT_TRUE(encoder && encoder->encode(x.data(), x.data(), static_cast<int32_t>(x.size())) && encoder->finish());
  return path;
}

std::string writeAacM4a(const std::string& name, const std::vector<float>& x) {
  const std::string path = analysisPath(name);
  audio::EncodedFileSettings settings;
  settings.codec = audio::EncodedCodec::Aac;
  settings.format = audio::AudioFormat::mono(44100);
  auto writer = audio::EncodedFileWriter::create(path, settings);
  auto block = audio::PCMBuffer::make(settings.format, static_cast<uint32_t>(x.size()));
  std::copy(x.begin(), x.end(), block->channel(0));
  block->setFrameLength(static_cast<uint32_t>(x.size()));
  EXPECT_TRUE(writer && writer->write(*block) && writer->close());
  return path;
}

// The answer, or none when it did not come within a minute.
std::optional<nm::Value> settle(ModuleRig& rig, const std::string& name, nm::Array args) {
  auto settled = std::make_shared<std::promise<nm::Settlement>>();
  InlineExecutor now;
  nm::invokeAsync(*rig.definition->findFunction(name), std::move(args),
                  nm::Promise([settled](nm::Settlement s) { settled->set_value(std::move(s)); }), now);
  auto answer = settled->get_future();
  if (answer.wait_for(std::chrono::seconds(60)) != std::future_status::ready) return std::nullopt;
  const nm::Settlement s = answer.get();
  EXPECT_TRUE(s.fulfilled) << name << ": " << s.message;
  return s.value;
}

bool isEmptyArray(const nm::Value& v) { return v.isArray() && v.getIf<nm::Array>()->empty(); }

TEST(UnusableFiles, EveryAnalysisAnswersItsFailureValue) {
  ModuleRig rig;
  const std::string m4a = writeAacM4a("whole.m4a", tone(3));
  const std::string files[] = {
      analysisPath("missing.wav"),
      writeBytes("empty.wav", ""),
      writeBytes("words.wav", "These are words, not samples.\n"),
      writeBytes("words.mp3", std::string(4096, 'x')),
      keepBytes(writeMonoWav("header.wav", 44100, tone(1), SF_FORMAT_PCM_16), 44),  // the header alone
      cutTo(m4a, 0.5),  // the index is written last, so half the file has none
  };
  for (const std::string& file : files) {
    SCOPED_TRACE(file);
    const auto waveform = settle(rig, "getWaveform", {file, 100});
    ASSERT_TRUE(waveform);
    EXPECT_TRUE(isEmptyArray(*waveform));
    for (const auto& [name, args] : std::vector<std::pair<std::string, nm::Array>>{
             {"buildWaveformPeaks", {file, 512}}, {"detectTuningCents", {file}}, {"detectTempo", {file}}}) {
      const auto answer = settle(rig, name, args);
      ASSERT_TRUE(answer) << name;
      EXPECT_TRUE(answer->isNull()) << name;
    }
  }
}

// A file cut short is read as far as it decodes: the envelope and the peaks
// cover what is there, and the peak data says how many bins the whole had.
TEST(UnusableFiles, AFileCutShortIsReadAsFarAsItDecodes) {
  ModuleRig rig;
  const std::string files[] = {
      cutTo(writeMonoWav("cut.wav", 44100, tone(6), SF_FORMAT_PCM_16), 0.6),
      cutTo(writeMp3("cut.mp3", tone(6)), 0.99),
  };
  for (const std::string& file : files) {
    SCOPED_TRACE(file);
    const auto waveform = settle(rig, "getWaveform", {file, 100});
    ASSERT_TRUE(waveform && waveform->isArray());
    EXPECT_EQ(waveform->getIf<nm::Array>()->size(), 100u);
    const auto peaks = settle(rig, "buildWaveformPeaks", {file, 512});
    ASSERT_TRUE(peaks && peaks->isObject());
    const auto& o = *peaks->getIf<nm::Object>();
    const double bins = number(o, "bins");
    const double present = static_cast<double>(base64Decoded(*nm::find(o, "data")->getIf<std::string>()).size()) / 6;
    EXPECT_GT(present, 0.5 * bins);
    EXPECT_LE(present, bins);
    const auto tuning = settle(rig, "detectTuningCents", {file});
    ASSERT_TRUE(tuning && tuning->isObject());
    EXPECT_NEAR(number(*tuning->getIf<nm::Object>(), "centsOffset"), 0, 1);
    const auto tempo = settle(rig, "detectTempo", {file});
    ASSERT_TRUE(tempo);  // a steady tone may or may not give a tempo; it must settle
  }
}

}  // namespace
}  // namespace zvtest
