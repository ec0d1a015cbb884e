// "videoThumbnail": a JPEG still of a video in the per-user temporary
// folder, named by a hash of the path text, reused for the rest of the run.

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>

#include "modules/quenlow-audio/transport/jpeg_encoder.h"
#include "modules/quenlow-audio/transport/video_frame_grabber.h"
#include "modules/quenlow-audio/transport/video_thumbnail.h"
#include "modules/quenlow-audio/zv_temp_dir.h"
#include "platform/outside_path.h"
#include "platform/percent_decoding.h"

namespace {

constexpr int kJpegQuality = 80;
constexpr const char* kFileScheme = "file://";

// A "file://" text is read as a URL (an optional "localhost" host, then a
// percent-encoded absolute path); one that does not parse, and every other
// text, is a plain path.
std::string sourcePath(const std::string& text) {
  if (text.rfind(kFileScheme, 0) != 0) return text;
  std::string rest = text.substr(std::char_traits<char>::length(kFileScheme));
  if (rest.rfind("localhost/", 0) == 0) rest.erase(0, std::char_traits<char>::length("localhost"));
  if (rest.empty() || rest[0] != '/') return text;
  return platform::percentDecoded(rest).value_or(text);
}

// Written under a name of its own and renamed, so a half-written file is
// never answered as the thumbnail.
bool writeAtomically(const std::string& target, const std::vector<uint8_t>& bytes) {
  auto temporary = platform::createTemporaryBeside(target);
  if (!temporary) return false;
  FILE* f = ::fdopen(temporary->fd.get(), "wb");
  if (!f) {
    ::unlink(temporary->path.c_str());
    return false;
  }
  temporary->fd.release();  // the stream closes it
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  const bool closed = std::fclose(f) == 0;
  if (written && closed && platform::renameOverOutput(temporary->path, target)) return true;
  ::unlink(temporary->path.c_str());
  return false;
}

}  // namespace

std::string videoThumbnailPath(const std::string& pathText) {
  return zvTempDir() + "/zv-vthumb-" + std::to_string(static_cast<uint64_t>(std::hash<std::string>{}(pathText))) +
         ".jpg";
}

std::optional<std::string> videoThumbnail(const std::string& pathText, double maxSize) {
  if (zvTempDir().empty()) return std::nullopt;
  const std::string target = videoThumbnailPath(pathText);
  std::error_code ec;
  if (std::filesystem::is_regular_file(target, ec)) return target;
  if (!platform::outputPathUsable(target)) return std::nullopt;
  const auto frame = grabThumbnailFrame(sourcePath(pathText), maxSize);
  if (!frame) return std::nullopt;
  const auto jpeg = encodeJpeg(*frame, kJpegQuality);
  if (!jpeg || !writeAtomically(target, *jpeg)) return std::nullopt;
  return target;
}
