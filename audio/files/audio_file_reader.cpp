#include "audio/files/audio_file_reader.h"

#include <sys/stat.h>

#include <cctype>
#include <optional>

#include "audio/files/ffmpeg_reader.h"
#include "audio/files/file_descriptor.h"
#include "audio/files/mpg123_reader.h"
#include "audio/files/sndfile_reader.h"
#include "platform/outside_path.h"
#include "platform/percent_decoding.h"

namespace audio {
namespace {

bool startsWithNoCase(const std::string& text, const std::string& prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  return true;
}

// "scheme://…" names something other than a path, e.g. a network resource.
bool hasUrlScheme(const std::string& text) {
  const size_t colon = text.find("://");
  if (colon == std::string::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(text[0]))) return false;
  for (size_t i = 1; i < colon; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

// "file:///p", "file://localhost/p" and "file:/p" name the local path /p.
std::optional<std::string> pathOfFileUrl(const std::string& url) {
  std::string rest = url.substr(5);
  rest = rest.substr(0, rest.find_first_of("?#"));
  if (rest.rfind("//", 0) == 0) {
    const size_t slash = rest.find('/', 2);
    if (slash == std::string::npos) return std::nullopt;
    const std::string host = rest.substr(2, slash - 2);
    if (!host.empty() && host != "localhost") return std::nullopt;
    rest = rest.substr(slash);
  }
  if (rest.empty() || rest[0] != '/') return std::nullopt;
  // An encoded NUL would cut the path short. Hex digits are never '%', so in
  // text that decodes at all, "%00" is always that escape.
  if (rest.find("%00") != std::string::npos) return std::nullopt;
  return platform::percentDecoded(rest);
}

std::optional<std::string> localPath(const std::string& pathOrFileUrl) {
  if (startsWithNoCase(pathOrFileUrl, "file:")) return pathOfFileUrl(pathOrFileUrl);
  if (pathOrFileUrl.empty() || hasUrlScheme(pathOrFileUrl)) return std::nullopt;
  return pathOrFileUrl;
}

// The shared check refuses anything but a regular file without waiting on
// it; an empty file holds no audio either.
FileDescriptor openAudioFile(const std::string& path) {
  FileDescriptor fd = platform::openRegularFile(path);
  struct stat st {};
  if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || st.st_size == 0) return {};
  return fd;
}

}  // namespace

std::shared_ptr<AudioFileReader> AudioFileReader::open(const std::string& pathOrFileUrl) {
  const std::optional<std::string> path = localPath(pathOrFileUrl);
  if (!path) return nullptr;
  FileDescriptor fd = openAudioFile(*path);
  if (!fd.valid()) return nullptr;
  if (looksLikeMp3(fd)) {
    if (auto reader = openWithMpg123(fd)) return reader;
  }
  if (auto reader = openWithSndfile(fd)) return reader;
  return openWithFfmpeg(std::move(fd), *path);
}

}  // namespace audio
