// The record-permission step that recording, the tuner and calibration take
// before they touch the input.

#include "modules/quenlow-audio/recording/record_permission.h"

#include "modules/quenlow-audio/quenlow_audio_module.h"

namespace {
class AlwaysGranted final : public RecordPermission {
 public:
  State current() override { return State::Granted; }
  void request(std::function<void(bool)> answer) override { answer(true); }
};
}  // namespace

std::shared_ptr<RecordPermission> makeGrantedRecordPermission() { return std::make_shared<AlwaysGranted>(); }

void QuenlowAudioModule::requestMic(std::function<void(bool)> completion) {
  switch (recordPermission_->current()) {
    case RecordPermission::State::Granted: completion(true); return;
    case RecordPermission::State::Undetermined: recordPermission_->request(std::move(completion)); return;
    case RecordPermission::State::Denied: break;
  }
  completion(false);
}
