#pragma once
// Seeded damage to a file's bytes, for tests that feed damaged files to the
// parsers we own or drive: each round is one kind of damage, in turn, at
// places drawn from the seed, so a failing round can be replayed.

#include <cstdint>
#include <random>
#include <string>

namespace testsupport {

class ByteMutator {
 public:
  explicit ByteMutator(uint32_t seed) : random_(seed) {}

  // `original` with round `round`'s damage: flipped bits, a truncation, a
  // stretch cut out, a zeroed stretch, or a stretch of noise (every other
  // time digits, where a format reads numbers as text).
  std::string damaged(const std::string& original, int round) {
    std::string bytes = original;
    if (bytes.empty()) return bytes;
    switch (round % 5) {
      case 0:  // flipped bits
        for (int i = 0; i < 1 + round % 7; ++i) bytes[at(bytes.size())] ^= static_cast<char>(1 << (i % 8));
        break;
      case 1:  // truncated
        bytes.resize(at(bytes.size()));
        break;
      case 2:  // a stretch cut out
        bytes.erase(at(bytes.size()), 1 + at(200));
        break;
      case 3:  // a zeroed stretch
        for (size_t i = at(bytes.size()), n = 1 + at(64); i < bytes.size() && n > 0; ++i, --n) bytes[i] = '\0';
        break;
      default:  // a stretch of noise, or of digits
        for (size_t i = at(bytes.size()), n = 0; i < bytes.size() && n < 40; ++i, ++n) {
          bytes[i] = round % 10 == 4 ? static_cast<char>('0' + random_() % 10) : static_cast<char>(random_());
        }
        break;
    }
    return bytes;
  }

 private:
  size_t at(size_t size) { return std::uniform_int_distribution<size_t>(0, size - 1)(random_); }

  std::mt19937 random_;
};

}  // namespace testsupport
