#pragma once
// An FFmpeg I/O context that reads one descriptor opened by us, so that a
// demuxer never opens its input by name: what it reads is the regular file
// the shared path check let through.

#include <memory>

#include "platform/file_descriptor.h"

struct AVFormatContext;
struct AVIOContext;

namespace audio {

struct DescriptorIoCloser {
  void operator()(AVIOContext* io) const;
};
using DescriptorIo = std::unique_ptr<AVIOContext, DescriptorIoCloser>;

// Reads and seeks `fd`, which must outlive the context (and every demuxer
// using it). Null when FFmpeg cannot allocate it.
DescriptorIo makeDescriptorIo(const platform::FileDescriptor& fd);

// Reads `format`'s input through `io` only: any other file a container
// names (a playlist's segments, a reference to outside media) is refused
// rather than opened by name.
void readOnlyThrough(AVFormatContext& format, AVIOContext& io);

}  // namespace audio
