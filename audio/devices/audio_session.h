#pragma once
// The audio session: what kind of audio work the application asks for. On
// Linux category, mode and options change nothing on the sound server; the
// session keeps what was set and answers it back, which is what callers test
// before configuring again. Tests derive from it to watch or fail calls.

#include <cstdint>
#include <mutex>
#include <string>

namespace audio {

enum class SessionCategory { Ambient, Playback, PlayAndRecord };
enum class SessionMode { Default, Measurement };

// Option bits as the application passes them.
namespace SessionOptions {
inline constexpr uint32_t MixWithOthers = 1;
inline constexpr uint32_t DefaultToSpeaker = 8;
inline constexpr uint32_t AllowBluetoothA2DP = 32;
}  // namespace SessionOptions

class AudioSession {
 public:
  virtual ~AudioSession() = default;

  // The process-wide session.
  static AudioSession& shared();

  virtual bool setPreferredIOBufferDuration(double seconds);
  virtual bool setCategory(SessionCategory category, SessionMode mode, uint32_t options);
  virtual bool setActive(bool active);

  SessionCategory category() const;
  SessionMode mode() const;
  uint32_t options() const;
  double preferredIOBufferDuration() const;
  bool isActive() const;
  bool wantsInput() const { return category() == SessionCategory::PlayAndRecord; }

 private:
  mutable std::mutex mutex_;
  SessionCategory category_ = SessionCategory::Ambient;
  SessionMode mode_ = SessionMode::Default;
  uint32_t options_ = 0;
  double ioBufferDuration_ = 0;
  bool active_ = false;
};

}  // namespace audio
