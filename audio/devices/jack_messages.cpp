/*
 * Points libjack's error and info output at a function that drops it, once per process.
 */
#include "audio/devices/jack_messages.h"

#include <jack/jack.h>

#include <mutex>

namespace audio {
namespace {

void dropJackMessage(const char*) {}

}  // namespace

void silenceJackMessages() {
  static std::once_flag once;
  std::call_once(once, [] {
    jack_set_error_function(dropJackMessage);
    jack_set_info_function(dropJackMessage);
  });
}

}  // namespace audio
