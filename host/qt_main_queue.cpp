#include "host/qt_main_queue.h"

#include <QCoreApplication>
#include <QThread>
#include <QTimer>

#include <chrono>
#include <mutex>

#include "platform/deadline_schedule.h"
#include "platform/post_and_wait.h"
#include "platform/queue_timer.h"

namespace arbelune::host {
namespace {

using platform::Duration;
using platform::Work;
using platform::detail::ScheduleTicket;

Duration steadyNow() {
  return std::chrono::duration_cast<Duration>(std::chrono::steady_clock::now().time_since_epoch());
}

class QtScheduleState final : public platform::detail::TimerHost, public std::enable_shared_from_this<QtScheduleState> {
 public:
  Duration timeNow() const override { return steadyNow(); }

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

  void unschedule(const ScheduleTicket& ticket) override {
    Work removed;  // destroyed unlocked
    std::lock_guard lock(mutex_);
    removed = schedule_.remove(ticket);
  }

 private:
  // GUI thread: runs what is due, then arms a timer for the next deadline.
  // Stale wake-ups find nothing due and only re-arm.
  void drain() {
    std::unique_lock lock(mutex_);
    wakeAt_ = Duration::max();
    while (auto due = schedule_.popDue(steadyNow())) {
      lock.unlock();
      due->work();
      due.reset();
      lock.lock();
    }
    const auto next = schedule_.nextDeadline();
    if (!next) return;
    wakeAt_ = *next;
    lock.unlock();
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*next - steadyNow());
    QTimer::singleShot(std::max<std::chrono::milliseconds>(wait, std::chrono::milliseconds(0)), Qt::PreciseTimer,
                       qApp, [weak = weak_from_this()] { if (auto self = weak.lock()) self->drain(); });
  }

  std::mutex mutex_;
  platform::detail::DeadlineSchedule schedule_;
  Duration wakeAt_ = Duration::max();  // the earliest wake-up already requested
};

class QtMainQueue final : public platform::DispatchQueue {
 public:
  const std::string& label() const override { return label_; }
  void post(Work work) override { state_->scheduleAt(steadyNow(), std::move(work)); }
  void postAfter(Duration delay, Work work) override {
    state_->scheduleAt(platform::detail::deadlineAfter(steadyNow(), delay), std::move(work));
  }
  void sync(Work work) override { platform::detail::postAndWait(*this, std::move(work)); }
  bool isCurrent() const override { return qApp && QThread::currentThread() == qApp->thread(); }
  std::shared_ptr<platform::TimerSource> makeTimer() override {
    return std::make_shared<platform::detail::QueueTimer>(state_);
  }

 private:
  const std::string label_ = "main";
  const std::shared_ptr<QtScheduleState> state_ = std::make_shared<QtScheduleState>();
};

}  // namespace

std::shared_ptr<platform::DispatchQueue> makeQtMainQueue() { return std::make_shared<QtMainQueue>(); }

}  // namespace arbelune::host
