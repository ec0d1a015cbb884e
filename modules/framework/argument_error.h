#pragma once
// A refusal by the framework: an argument could not be converted to the
// declared type, so the native function was never called.

#include <stdexcept>
#include <string>
#include <string_view>

namespace nm {

struct ArgumentError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Throws an ArgumentError reading "<what>: <expectation>".
[[noreturn]] void refuse(const std::string& what, std::string_view expectation);

}  // namespace nm
