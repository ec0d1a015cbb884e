#pragma once
// What another program may leave where the user defaults are read: a FIFO
// without a writer, a folder, a device node that never ends (the zero
// device's numbers, where the system lets us make one), a file over the
// size limit, and JSON nested so deeply that copying it would overflow the
// stack. Each maker puts its kind at a path and answers whether it could.

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace testsupport {

struct UserDefaultsHazard {
  std::string name;
  std::function<bool(const std::filesystem::path&)> make;
};

inline std::vector<UserDefaultsHazard> userDefaultsHazards() {
  const auto pending = [](const std::string& value) {
    return [value](const std::filesystem::path& p) {
      std::ofstream(p) << "{\"zv.metronome.pendingCommand\": " << value << "}";
      return true;
    };
  };
  const auto nested = [](size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  return {
      {"FIFO", [](const std::filesystem::path& p) { return ::mkfifo(p.c_str(), 0600) == 0; }},
      {"folder", [](const std::filesystem::path& p) { return std::filesystem::create_directory(p); }},
      {"zero device",
       [](const std::filesystem::path& p) { return ::mknod(p.c_str(), S_IFCHR | 0600, makedev(1, 5)) == 0; }},
      {"a million nested arrays (2 MB)", pending(nested(1000000))},
      {"half a million nested arrays (under 1 MiB)", pending(nested(500000))},
      {"over 1 MiB", pending("{\"name\": \"" + std::string(1 << 20, 'x') + "\"}")},
  };
}

}  // namespace testsupport
