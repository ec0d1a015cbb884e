// The "open with" question against a stand-in portal on the private session
// bus, speaking the portal's side of OpenURI.OpenFile and its Request answer.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "platform/desktop_portal.h"
#include "platform/dispatch.h"
#include "tests/platform/test_bus.h"

namespace {

using platform::PortalAnswer;

// Owns the portal's bus name and answers each question with `response`
// (0 done, 1 cancelled), or not at all when it is negative.
class StandInPortal {
 public:
  // What one OpenFile call carried: the parent window string, the inode behind the descriptor it
  // was passed, and the ask option.
  struct Question {
    std::string parent;
    ino_t inode = 0;  // of the file behind the descriptor it was handed
    bool ask = false;
  };

  // Registers the OpenFile handler before claiming the bus name, so a call that arrives as soon as
  // the name is owned finds the method. If opening the bus or claiming the name fails, ready_
  // stays false and no loop thread is started.
  explicit StandInPortal(int response) : response_(response) {
    if (sd_bus_open_user(&bus_) < 0) return;
    sd_bus_add_object_vtable(bus_, nullptr, "/org/freedesktop/portal/desktop", "org.freedesktop.portal.OpenURI",
                             kVtable, this);
    if (sd_bus_request_name(bus_, "org.freedesktop.portal.Desktop", 0) < 0) return;
    ready_ = true;
    thread_ = std::thread([this] {
      while (!stop_) {
        // Keeps processing while messages are pending and waits only when none are left. The wait
        // is at most 20000 microseconds, so stop_ is rechecked about every 20 ms.
        if (sd_bus_process(bus_, nullptr) > 0) continue;
        sd_bus_wait(bus_, 20000);
      }
    });
  }
  // Stops and joins the loop thread before the bus is flushed and released, so the thread never
  // uses the connection after it is gone.
  ~StandInPortal() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    sd_bus_flush_close_unref(bus_);
  }
  bool ready() const { return ready_; }
  // Returns a copy taken under the lock, because openFile appends to questions_ on the loop
  // thread.
  std::vector<Question> questions() {
    std::lock_guard lock(mutex_);
    return questions_;
  }

 private:
  // Runs on the loop thread for each OpenFile call. It records the question, replies with the
  // Request object path the caller derives from its handle_token, and then, unless response_ is
  // negative, emits Response on that path.
  static int openFile(sd_bus_message* call, void* self, sd_bus_error*) {
    auto* portal = static_cast<StandInPortal*>(self);
    Question q;
    const char* parent = nullptr;
    int fd = -1;
    sd_bus_message_read(call, "sh", &parent, &fd);
    q.parent = parent;
    struct stat st {};
    // The test compares this inode with the file's own, which shows that a descriptor to that very
    // file was handed over.
    if (::fstat(fd, &st) == 0) q.inode = st.st_ino;
    std::string token;
    // Walks the a{sv} options one entry at a time. Keys other than handle_token and ask are
    // skipped, so the reader stays aligned with the next entry.
    sd_bus_message_enter_container(call, 'a', "{sv}");
    while (sd_bus_message_enter_container(call, 'e', "sv") > 0) {
      const char* key = nullptr;
      sd_bus_message_read(call, "s", &key);
      if (std::string(key) == "handle_token") {
        const char* value = nullptr;
        sd_bus_message_read(call, "v", "s", &value);
        token = value;
      } else if (std::string(key) == "ask") {
        int ask = 0;
        sd_bus_message_read(call, "v", "b", &ask);
        q.ask = ask;
      } else {
        sd_bus_message_skip(call, "v");
      }
      sd_bus_message_exit_container(call);
    }
    sd_bus_message_exit_container(call);
    // The request path uses the caller's unique name without its leading ':' and with dots turned
    // into underscores; for example ':1.42' becomes '1_42'.
    std::string sender = sd_bus_message_get_sender(call) + 1;  // without the ':'
    for (char& c : sender) c = c == '.' ? '_' : c;
    const std::string handle = "/org/freedesktop/portal/desktop/request/" + sender + "/" + token;
    {
      std::lock_guard lock(portal->mutex_);
      portal->questions_.push_back(q);
    }
    // The reply is sent before the signal, so the handle is on its way to the asker before its
    // Response is emitted.
    sd_bus_reply_method_return(call, "o", handle.c_str());
    // Response carries the code as a uint32 followed by an empty results dictionary; the trailing
    // 0 is that array's element count.
    if (portal->response_ >= 0) {
      sd_bus_emit_signal(portal->bus_, handle.c_str(), "org.freedesktop.portal.Request", "Response", "ua{sv}",
                         static_cast<uint32_t>(portal->response_), 0);
    }
    return 1;
  }

  // OpenFile takes a parent window string, a Unix descriptor and options, and returns an object
  // path. Peers without privileges may call it.
  static constexpr sd_bus_vtable kVtable[] = {
      SD_BUS_VTABLE_START(0),
      SD_BUS_METHOD("OpenFile", "sha{sv}", "o", &StandInPortal::openFile, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_VTABLE_END};

  // Any non-negative value is sent as the Response code. A negative value means the portal never
  // answers.
  const int response_;
  sd_bus* bus_ = nullptr;
  bool ready_ = false;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mutex_;
  std::vector<Question> questions_;
};

// Asks on the main queue, as the host does, and waits for the answer there.
PortalAnswer ask(platform::OpenWithPortal& portal, const std::string& path) {
  // Posts the question to the main queue and blocks this thread on the promise for up to 20
  // seconds. A timeout is reported as Unavailable.
  std::promise<PortalAnswer> answered;
  platform::mainQueue().post([&] { portal.ask(path, "x11:1a00003", [&](PortalAnswer a) { answered.set_value(a); }); });
  auto future = answered.get_future();
  if (future.wait_for(std::chrono::seconds(20)) != std::future_status::ready) return PortalAnswer::Unavailable;
  return future.get();
}

// Runs only against the private test bus. It covers no portal at all, each response code, paths
// refused before asking, and a question still open when the asker is destroyed.
TEST(OpenWithPortal, AsksThePortalWithTheFileAndPassesItsAnswerOn) {
  if (!zvtest::useTestBus()) GTEST_SKIP() << "ARBELUNE_TEST_DBUS_ADDRESS is not set";
  // The pid in the name keeps concurrent runs from sharing the file.
  const std::filesystem::path file = ::testing::TempDir() + "/portal-" + std::to_string(::getpid()) + ".wav";
  std::ofstream(file) << "RIFF";
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  auto portal = std::make_unique<platform::OpenWithPortal>();

  EXPECT_EQ(ask(*portal, file), PortalAnswer::Unavailable);  // no portal on the bus yet
  // Code 0 maps to Completed, and both 1 and 2 map to Cancelled.
  for (const auto& [response, expected] : {std::pair{0, PortalAnswer::Completed}, {1, PortalAnswer::Cancelled},
                                           {2, PortalAnswer::Cancelled}}) {
    SCOPED_TRACE(response);
    StandInPortal standIn(response);
    ASSERT_TRUE(standIn.ready());
    EXPECT_EQ(ask(*portal, file), expected);
    const auto questions = standIn.questions();
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_EQ(questions[0].inode, st.st_ino);
    EXPECT_TRUE(questions[0].ask);
    EXPECT_EQ(questions[0].parent, "x11:1a00003");
  }
  // A portal that never answers stays on the bus for the rest of the test. The next two paths must
  // be refused without reaching it.
  StandInPortal silent(-1);
  EXPECT_EQ(ask(*portal, "/nonexistent/file.wav"), PortalAnswer::Unavailable);
  const std::string fifo = file.string() + ".fifo";  // never waits for a writer
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(ask(*portal, fifo), PortalAnswer::Unavailable);
  ::unlink(fifo.c_str());
  EXPECT_TRUE(silent.questions().empty());

  // A question the user never answers is answered Cancelled, once, when the asker goes.
  std::atomic<int> answers{0};
  std::atomic<bool> cancelled{false};
  // Asks with an empty parent and a callback that counts its answers. The ask runs through sync,
  // so it has been made before the polling starts.
  platform::mainQueue().sync([&] {
    portal->ask(file, "", [&](PortalAnswer a) {
      cancelled = a == PortalAnswer::Cancelled;
      ++answers;
    });
  });
  // Polls for up to two seconds until the silent portal has recorded the call.
  for (int i = 0; i < 200 && silent.questions().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // Destroys the asker on the main queue while its question is still open.
  platform::mainQueue().sync([&] {
    EXPECT_TRUE(portal->asking());
    portal.reset();
  });
  // The sleep and the empty sync let any late or queued callback run before the count is checked,
  // so a second answer would show up as 2.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  platform::mainQueue().sync([] {});
  EXPECT_EQ(answers, 1);
  EXPECT_TRUE(cancelled);
  std::filesystem::remove(file);
}

}  // namespace
