#pragma once
// A source's unique id from its full name (FNV-1a, 32 bits): the same name
// gives the same id across replugs and restarts, which the servers' own port
// numbers do not.

#include <cstdint>
#include <string_view>

namespace audio::midi {

inline int32_t stableId(std::string_view name) {
  uint32_t h = 2166136261u;
  for (unsigned char c : name) {
    h ^= c;
    h *= 16777619u;
  }
  return static_cast<int32_t>(h);
}

}  // namespace audio::midi
