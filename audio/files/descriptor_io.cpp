/*
 * Wraps one already-open descriptor in an FFmpeg AVIOContext whose read and seek callbacks call
 * read, lseek and fstat on it directly. The FileDescriptor itself is the context's opaque pointer,
 * and readOnlyThrough makes a demuxer use that context while refusing any nested open by name.
 */
#include "audio/files/descriptor_io.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

namespace audio {
namespace {

constexpr int kIoBufferBytes = 64 * 1024;

int descriptorOf(void* opaque) { return static_cast<const platform::FileDescriptor*>(opaque)->get(); }

// Retries on EINTR; end of file is reported as AVERROR_EOF rather than 0, and other errors as the
// negated errno.
int readFromFd(void* opaque, uint8_t* buffer, int size) {
  for (;;) {
    const ssize_t got = ::read(descriptorOf(opaque), buffer, static_cast<size_t>(size));
    if (got > 0) return static_cast<int>(got);
    if (got == 0) return AVERROR_EOF;
    if (errno != EINTR) return AVERROR(errno);
  }
}

int64_t seekFd(void* opaque, int64_t offset, int whence) {
  const int fd = descriptorOf(opaque);
  // AVSEEK_SIZE asks only for the size, answered from fstat without moving the position.
  if (whence & AVSEEK_SIZE) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 ? static_cast<int64_t>(st.st_size) : AVERROR(errno);
  }
  // AVSEEK_FORCE is a flag, not a whence value, so it is masked off before lseek.
  const off_t landed = ::lseek(fd, offset, whence & ~AVSEEK_FORCE);
  return landed >= 0 ? static_cast<int64_t>(landed) : AVERROR(errno);
}

int refuseNestedOpen(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) { return AVERROR(EPERM); }

}  // namespace

void DescriptorIoCloser::operator()(AVIOContext* io) const {
  // Frees io->buffer rather than the original allocation, as FFmpeg may replace the buffer, and
  // avio_context_free does not free it.
  av_freep(&io->buffer);
  avio_context_free(&io);
}

DescriptorIo makeDescriptorIo(const platform::FileDescriptor& fd) {
  auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBufferBytes));
  if (buffer == nullptr) return nullptr;
  // The context only reads through the descriptor; FFmpeg's callbacks take a non-const opaque.
  void* opaque = const_cast<platform::FileDescriptor*>(&fd);
  // Write flag 0 and no write callback: the context can only read.
  AVIOContext* io = avio_alloc_context(buffer, kIoBufferBytes, 0, opaque, readFromFd, nullptr, seekFd);
  // On failure the buffer is freed here and a null DescriptorIo is returned.
  if (io == nullptr) av_free(buffer);
  return DescriptorIo(io);
}

void readOnlyThrough(AVFormatContext& format, AVIOContext& io) {
  format.pb = &io;
  format.io_open = refuseNestedOpen;
}

}  // namespace audio
