#pragma once
// How much slower the sanitizer builds run than the default build. Limits
// that only tell a hang from an answer scale by it; figures that are
// deadlines do not run under the sanitizers at all (scripts/test-sanitizers).

namespace testsupport {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr double kSanitizerSlowdown = 5;
#else
inline constexpr double kSanitizerSlowdown = 1;
#endif

}  // namespace testsupport
