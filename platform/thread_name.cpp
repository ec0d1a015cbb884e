/*
 * Sets the calling thread's name from a label cut to at most 15 bytes.
 */
#include "platform/thread_name.h"

#include <pthread.h>

#include <algorithm>
#include <string>

namespace platform::detail {

void nameCurrentThread(std::string_view label) {
  constexpr size_t kMaxNameBytes = 15;
  // The cut then backs off over bytes of the form 10xxxxxx, so it lands on the first byte of a
  // character.
  size_t cut = std::min(label.size(), kMaxNameBytes);
  while (cut > 0 && cut < label.size() && (static_cast<unsigned char>(label[cut]) & 0xC0) == 0x80) --cut;
  pthread_setname_np(pthread_self(), std::string(label.substr(0, cut)).c_str());
}

}  // namespace platform::detail
