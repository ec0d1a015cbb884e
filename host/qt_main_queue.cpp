#include "host/qt_main_queue.h"

#include <QCoreApplication>
#include <QThread>
#include <QTimer>

#include <chrono>
#include <mutex>

#include "platform/steady_queue.h"

namespace arbelune::host {
namespace {

using platform::Duration;
using platform::Work;
using platform::detail::ScheduleTicket;
using platform::detail::steadyNow;

class QtScheduleState final : public platform::detail::SteadySchedule,
                              public std::enable_shared_from_this<QtScheduleState> {
 public:
  std::optional<ScheduleTicket> scheduleAt(Duration deadline, Work work) override {
    bool wake = false;
    ScheduleTicket ticket;
    {
      std::lock_guard lock(mutex_);
      ticket = schedule_.add(deadline, std::move(work));
      // Only a new earliest deadline needs the GUI thread to look again.
      if (deadline < wakeAt_) {
        wakeAt_ = deadline;
        wake = true;
      }
    }
    if (wake) {
      QMetaObject::invokeMethod(
          qApp, [weak = weak_from_this()] { if (auto self = weak.lock()) self->drain(); }, Qt::QueuedConnection);
    }
    return ticket;
  }

 private:
  // GUI thread: runs what is due, then arms a timer for the next deadline.
  // Stale wake-ups find nothing due and only re-arm.
  void drain() {
    std::unique_lock lock(mutex_);
    wakeAt_ = Duration::max();
    while (runOneDue(lock, steadyNow())) {
    }
    const auto next = schedule_.nextDeadline();
    if (!next) return;
    wakeAt_ = *next;
    lock.unlock();
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*next - steadyNow());
    QTimer::singleShot(std::max<std::chrono::milliseconds>(wait, std::chrono::milliseconds(0)), Qt::PreciseTimer,
                       qApp, [weak = weak_from_this()] { if (auto self = weak.lock()) self->drain(); });
  }

  Duration wakeAt_ = Duration::max();  // the earliest wake-up already requested
};

class QtMainQueue final : public platform::detail::SteadyQueue<QtScheduleState> {
 public:
  const std::string& label() const override { return label_; }
  bool isCurrent() const override { return qApp && QThread::currentThread() == qApp->thread(); }

 private:
  const std::string label_ = "main";
};

}  // namespace

std::shared_ptr<platform::DispatchQueue> makeQtMainQueue() { return std::make_shared<QtMainQueue>(); }

}  // namespace arbelune::host
