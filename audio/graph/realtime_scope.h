#pragma once
// Marks the threads and moments where the engine renders, so debug tooling
// (and the tests) can catch allocation or blocking there.

namespace audio {

bool inRealtimeContext() noexcept;

class RealtimeScope {
 public:
  RealtimeScope() noexcept;
  ~RealtimeScope();
  RealtimeScope(const RealtimeScope&) = delete;
  RealtimeScope& operator=(const RealtimeScope&) = delete;

 private:
  bool previous_;
};

}  // namespace audio
