#pragma once
// The audio files' readers and writers hold their inputs as owned descriptors.

#include "platform/file_descriptor.h"

namespace audio {

using platform::FileDescriptor;

}  // namespace audio
