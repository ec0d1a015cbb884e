#include "platform/desktop_portal.h"

#include <atomic>
#include <utility>

#include "platform/dispatch.h"
#include "platform/outside_path.h"
#include "platform/session_bus.h"

namespace platform {
namespace {

constexpr char kPortalName[] = "org.freedesktop.portal.Desktop";
constexpr char kPortalPath[] = "/org/freedesktop/portal/desktop";
constexpr char kOpenUriInterface[] = "org.freedesktop.portal.OpenURI";
constexpr char kRequestInterface[] = "org.freedesktop.portal.Request";

// Where the portal puts the question's Request object: known before the
// call, so the answer cannot arrive before we listen for it.
std::string requestPath(std::string sender, const std::string& token) {
  if (!sender.empty() && sender[0] == ':') sender.erase(0, 1);
  for (char& c : sender) {
    if (c == '.') c = '_';
  }
  return std::string(kPortalPath) + "/request/" + sender + "/" + token;
}

std::string nextToken() {
  static std::atomic<unsigned> count{0};
  return "arbelune" + std::to_string(++count);
}

}  // namespace

// One question: its own connection, whose dispatch thread hears the reply
// and the answer. Destroyed on the main queue; the connection goes first.
class OpenWithPortal::Request : public std::enable_shared_from_this<Request> {
 public:
  static std::shared_ptr<Request> start(const std::string& path, const std::string& parentWindow) {
    // A FIFO or device named here must not block the main queue.
    const FileDescriptor file = openRegularFile(path);
    if (!file.valid()) return nullptr;
    std::string error;
    auto request = std::make_shared<Request>();
    request->bus_ = SessionBus::open(error);
    const bool asked = request->bus_ && request->call(file.get(), parentWindow);  // the message carries its own copy
    if (!asked) return nullptr;
    request->bus_->startDispatch();
    return request;
  }

  std::function<void(PortalAnswer)> answer;  // main queue
  std::function<void()> release;             // main queue: the owner lets go of it

 private:
  bool call(int fd, const std::string& parentWindow) {
    sd_bus* bus = bus_->get();
    const char* unique = nullptr;
    if (sd_bus_get_unique_name(bus, &unique) < 0) return false;
    const std::string token = nextToken();
    if (!listen(requestPath(unique, token))) return false;
    return sd_bus_call_method_async(bus, nullptr, kPortalName, kPortalPath, kOpenUriInterface, "OpenFile",
                                    &Request::onReply, this, "sha{sv}", parentWindow.c_str(), fd, 2, "handle_token",
                                    "s", token.c_str(), "ask", "b", 1) >= 0;
  }

  // Only the portal itself may answer.
  bool listen(const std::string& path) {
    if (path == listening_) return true;
    listening_ = path;
    return sd_bus_match_signal(bus_->get(), nullptr, kPortalName, path.c_str(), kRequestInterface, "Response",
                               &Request::onResponse, this) >= 0;
  }

  // On the dispatch thread, as is everything below.
  static int onReply(sd_bus_message* reply, void* self, sd_bus_error*) {
    auto* request = static_cast<Request*>(self);
    const char* handle = nullptr;
    // No portal, or one without "open with": the caller's other way.
    if (sd_bus_message_is_method_error(reply, nullptr) || sd_bus_message_read(reply, "o", &handle) < 0) {
      request->finish(PortalAnswer::Unavailable);
    } else if (!request->listen(handle)) {  // an older portal chose its own path
      request->finish(PortalAnswer::Unavailable);
    }
    return 0;
  }

  static int onResponse(sd_bus_message* signal, void* self, sd_bus_error*) {
    uint32_t response = 2;
    sd_bus_message_read(signal, "u", &response);
    static_cast<Request*>(self)->finish(response == 0 ? PortalAnswer::Completed : PortalAnswer::Cancelled);
    return 0;
  }

  void finish(PortalAnswer result) {
    if (finished_.exchange(true)) return;
    mainQueue().post([weak = weak_from_this(), result] {
      const auto self = weak.lock();
      if (!self || !self->answer) return;
      auto deliver = std::move(self->answer);
      self->release();
      deliver(result);
    });
  }

  std::atomic<bool> finished_{false};
  std::string listening_;
  std::unique_ptr<SessionBus> bus_;  // last, so that it goes first
};

OpenWithPortal::OpenWithPortal() = default;

OpenWithPortal::~OpenWithPortal() {
  if (!current_ || !current_->answer) return;
  auto deliver = std::move(current_->answer);
  current_.reset();
  deliver(PortalAnswer::Cancelled);
}

void OpenWithPortal::ask(const std::string& path, const std::string& parentWindow,
                         std::function<void(PortalAnswer)> answer) {
  auto request = Request::start(path, parentWindow);
  if (!request) {
    mainQueue().post([answer = std::move(answer)] { answer(PortalAnswer::Unavailable); });
    return;
  }
  request->answer = std::move(answer);
  request->release = [this, raw = request.get()] {
    if (current_.get() == raw) current_.reset();
  };
  current_ = std::move(request);
}

}  // namespace platform
