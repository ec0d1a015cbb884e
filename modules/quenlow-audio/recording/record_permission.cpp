// The permission provider hosts use: plain Linux always grants it.

#include "modules/quenlow-audio/recording/record_permission.h"

namespace {
class AlwaysGranted final : public RecordPermission {
 public:
  State current() override { return State::Granted; }
  void request(std::function<void(bool)> answer) override { answer(true); }
};
}  // namespace

std::shared_ptr<RecordPermission> makeGrantedRecordPermission() { return std::make_shared<AlwaysGranted>(); }
