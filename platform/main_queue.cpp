// mainQueue(): a fixed object that forwards to whichever queue is installed,
// so references handed out earlier stay valid when a host or a test installs
// its own. Until then (and after installMainQueue(nullptr)) it is a serial
// queue on a loop thread of its own, started on first use.

#include <mutex>
#include <utility>

#include "platform/dispatch.h"

namespace platform {
namespace {

class MainQueueProxy final : public DispatchQueue {
 public:
  // One label whatever is installed: the reference must outlive replacements.
  const std::string& label() const override { return label_; }
  void post(Work work) override { current()->post(std::move(work)); }
  void postAfter(Duration delay, Work work) override { current()->postAfter(delay, std::move(work)); }
  void sync(Work work) override { current()->sync(std::move(work)); }
  bool isCurrent() const override { return current()->isCurrent(); }
  std::shared_ptr<TimerSource> makeTimer() override { return current()->makeTimer(); }

  void install(std::shared_ptr<DispatchQueue> queue) {
    std::shared_ptr<DispatchQueue> replaced;  // released unlocked: it may join its thread
    std::lock_guard lock(mutex_);
    replaced = std::exchange(installed_, std::move(queue));
  }

 private:
  std::shared_ptr<DispatchQueue> current() const {
    std::lock_guard lock(mutex_);
    if (!installed_) installed_ = makeSerialQueue(label_);
    return installed_;
  }

  const std::string label_ = "main";
  mutable std::mutex mutex_;
  mutable std::shared_ptr<DispatchQueue> installed_;
};

MainQueueProxy& proxy() {
  // Never destroyed: work may reach the main queue while the process exits.
  static auto* const instance = new MainQueueProxy();
  return *instance;
}

}  // namespace

DispatchQueue& mainQueue() { return proxy(); }

void installMainQueue(std::shared_ptr<DispatchQueue> queue) { proxy().install(std::move(queue)); }

}  // namespace platform
