// The PCM file writer: which extensions it writes, the sample format it
// leaves, clipping, and a header that is current while the file is open.

#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

#include <filesystem>

#include "audio/files/audio_file_writer.h"

namespace audio {
namespace {

// Joins gtest's temp directory, a fixed prefix, the process id and `name` with no separator, so
// concurrent test processes never share a file. A `name` that begins with "/" therefore points
// into a subfolder that does not exist, which RefusesWhatItCannotMake relies on.
std::string tempPath(const std::string& name) {
  return ::testing::TempDir() + "/zv-writer-" + std::to_string(::getpid()) + name;
}

// One case per extension: `major` is the libsndfile container type the written file must report.
struct ExtensionRow {
  const char* extension;
  int major;  // 0: the writer refuses the path
};

TEST(AudioFileWriter, WritesLittleEndian16BitPcmInTheContainerTheExtensionNames) {
  // Per these rows, extension matching ignores case (".WAVE", ".AIFC"). Compressed containers,
  // unknown extensions and a path with no extension are all refused.
  const std::vector<ExtensionRow> rows = {
      {".wav", SF_FORMAT_WAV}, {".WAVE", SF_FORMAT_WAV}, {".caf", SF_FORMAT_CAF},  {".aif", SF_FORMAT_AIFF},
      {".aiff", SF_FORMAT_AIFF}, {".AIFC", SF_FORMAT_AIFF}, {".m4a", 0},         {".mp3", 0},
      {".xyz", 0},             {"", 0},
  };
  const AudioFormat format = AudioFormat::stereo(44100);
  auto buffer = PCMBuffer::make(format, 4);
  // Expected shorts scale by 32768 and clip: 0.5 gives 16384 and -0.25 gives -8192. 1.5 clips to
  // 32767 and -2.0 to -32768. The right channel is negated, so the interleaved pairs are
  // (16384,-16384), (-8192,8192), (32767,-32768) and (-32768,32767).
  const float left[4] = {0.5f, -0.25f, 1.5f, -2.0f};  // the last two beyond full scale
  for (uint32_t i = 0; i < 4; ++i) {
    buffer->channel(0)[i] = left[i];
    buffer->channel(1)[i] = -left[i];
  }
  buffer->setFrameLength(4);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.extension);
    const std::string path = tempPath(std::string("-table") + row.extension);
    // Clears any leftover from an earlier run so that the existence check on refusal means
    // something.
    std::filesystem::remove(path);
    auto writer = AudioFileWriter::create(path, format);
    // create must return null exactly for the rows with major 0.
    ASSERT_EQ(writer != nullptr, row.major != 0);
    if (!writer) {
      EXPECT_FALSE(std::filesystem::exists(path));
      continue;
    }
    EXPECT_EQ(writer->processingFormat(), format);
    ASSERT_TRUE(writer->write(*buffer));
    ASSERT_TRUE(writer->close());
    // Once close() succeeds, later writes fail.
    EXPECT_FALSE(writer->write(*buffer));  // closed
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    ASSERT_NE(f, nullptr);
    // TYPEMASK keeps only the container bits. SUBMASK below keeps only the sample encoding.
    EXPECT_EQ(info.format & SF_FORMAT_TYPEMASK, row.major);
    EXPECT_EQ(info.format & SF_FORMAT_SUBMASK, SF_FORMAT_PCM_16);
    // WAV is little-endian by definition; the others say so.
    if (row.major != SF_FORMAT_WAV) {
      EXPECT_EQ(info.format & SF_FORMAT_ENDMASK, SF_ENDIAN_LITTLE);
    }
    EXPECT_EQ(info.samplerate, 44100);
    // Asserted first so that reading 4 frames into the 8-short array cannot overrun it.
    ASSERT_EQ(info.frames, 4);
    short samples[8] = {};
    // Frames come back interleaved: 4 frames × 2 channels fill all 8 shorts.
    sf_readf_short(f, samples, 4);
    sf_close(f);
    EXPECT_EQ(std::vector<short>(samples, samples + 8),
              (std::vector<short>{16384, -16384, -8192, 8192, 32767, -32768, -32768, 32767}));
    std::filesystem::remove(path);
  }
}

TEST(AudioFileWriter, TheHeaderStatesEveryFrameWrittenWhileTheFileIsOpen) {
  for (const char* extension : {".wav", ".caf", ".aiff"}) {
    SCOPED_TRACE(extension);
    const std::string path = tempPath(std::string("-open") + extension);
    // 48 kHz mono, written in three blocks of 1024 frames.
    auto writer = AudioFileWriter::create(path, AudioFormat::mono(48000));
    ASSERT_TRUE(writer);
    auto buffer = PCMBuffer::make(AudioFormat::mono(48000), 1024);
    buffer->setFrameLength(1024);
    for (int block = 1; block <= 3; ++block) {
      ASSERT_TRUE(writer->write(*buffer));
      SF_INFO info{};
      // Reopened after every write while the writer still holds the file, so the frame count must
      // already be in the header.
      SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
      ASSERT_NE(f, nullptr);
      // After block 1 the header reads 1024, then 2048, then 3072.
      EXPECT_EQ(info.frames, 1024 * block);
      sf_close(f);
    }
    EXPECT_FALSE(writer->write(*PCMBuffer::make(AudioFormat::stereo(48000), 16)));  // not its format
    std::filesystem::remove(path);
  }
}

TEST(AudioFileWriter, RefusesWhatItCannotMake) {
  EXPECT_FALSE(AudioFileWriter::create(tempPath("/no/such/folder.wav"), AudioFormat::mono(48000)));
  // A default AudioFormat is refused as well as an unreachable folder.
  EXPECT_FALSE(AudioFileWriter::create(tempPath("-bad.wav"), AudioFormat{}));
}

}  // namespace
}  // namespace audio
