/*
 * Runs a loopback HTTP server on its own thread. The constructor binds an ephemeral port and
 * starts serve, which polls the listener every 20 ms and handles one connection at a time. answer
 * reads one request, records it under mutex_, asks the handler for a reply, waits out its delay
 * and, if held, the release, then writes a close-delimited response. release and the destructor
 * both set a flag under mutex_ and notify wake_, which ends those waits. The destructor joins the
 * thread before closing the listener.
 */
#include "tests/quenlow-intelligence/test_http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

namespace {

// Only 200 and 503 get their own reason phrase; any other status is sent as "Status".
const char* statusText(int status) {
  switch (status) {
    case 200: return "OK";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

// Reads until the headers end and Content-Length more bytes have arrived; returns false if the
// peer closes or recv fails first. The header is matched exactly as "Content-Length: ", whose
// length is 16.
bool readRequest(int connection, TestHttpRequest& request) {
  std::string data;
  char buffer[4096];
  size_t headerEnd = std::string::npos;
  size_t contentLength = 0;
  while (true) {
    if (headerEnd == std::string::npos) {
      headerEnd = data.find("\r\n\r\n");
      if (headerEnd != std::string::npos) {
        const std::string headers = data.substr(0, headerEnd);
        const size_t lengthAt = headers.find("Content-Length: ");
        // stoul throws on a value that does not start with a digit.
        if (lengthAt != std::string::npos) contentLength = std::stoul(headers.substr(lengthAt + 16));
        const size_t space = headers.find(' ');
        // "GET /v1/models HTTP/1.1" gives method "GET" and path "/v1/models".
        request.method = headers.substr(0, space);
        request.path = headers.substr(space + 1, headers.find(' ', space + 1) - space - 1);
      }
    }
    // With the blank line at 40 and Content-Length 5, the request is complete once 40 + 4 + 5 = 49
    // bytes are in.
    if (headerEnd != std::string::npos && data.size() >= headerEnd + 4 + contentLength) {
      request.body = data.substr(headerEnd + 4, contentLength);
      return true;
    }
    const ssize_t got = recv(connection, buffer, sizeof buffer, 0);
    // Zero means the peer closed, negative an error.
    if (got <= 0) return false;
    data.append(buffer, static_cast<size_t>(got));
  }
}

}  // namespace

TestHttpServer::TestHttpServer(Handler handler) : handler_(std::move(handler)) {
  listener_ = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // Port 0 in the zeroed address lets the system pick; getsockname then reads it back.
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener_, 16) != 0 || getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    throw std::runtime_error("the test server could not listen");
  port_ = ntohs(address.sin_port);
  // Started last, after port_ is set.
  thread_ = std::thread([this] { serve(); });
}

TestHttpServer::~TestHttpServer() {
  {
    std::lock_guard lock(mutex_);
    // Set under the mutex so a waiter cannot check the predicate and miss the notify.
    stopping_ = true;
  }
  wake_.notify_all();
  // Joined before closing so serve no longer polls the listener.
  thread_.join();
  close(listener_);
}

std::vector<TestHttpRequest> TestHttpServer::requests() const {
  std::lock_guard lock(mutex_);
  // Returns a copy, so callers read it without the lock.
  return requests_;
}

size_t TestHttpServer::count(const std::string& path) const {
  std::lock_guard lock(mutex_);
  return static_cast<size_t>(std::count_if(requests_.begin(), requests_.end(), [&](const auto& r) { return r.path == path; }));
}

void TestHttpServer::release() {
  {
    std::lock_guard lock(mutex_);
    // Stays set: every later held reply is released too.
    released_ = true;
  }
  wake_.notify_all();
}

void TestHttpServer::serve() {
  // The 20 ms poll timeout bounds how long the loop takes to notice stopping_.
  while (!stopping_) {
    pollfd ready{listener_, POLLIN, 0};
    if (poll(&ready, 1, 20) <= 0) continue;
    const int connection = accept(listener_, nullptr, nullptr);
    if (connection < 0) continue;
    // One connection at a time; a slow or held reply keeps others waiting in the backlog.
    answer(connection);
    close(connection);
  }
}

void TestHttpServer::answer(int connection) {
  TestHttpRequest request;
  // A request cut short is neither recorded nor answered.
  if (!readRequest(connection, request)) return;
  {
    std::lock_guard lock(mutex_);
    requests_.push_back(request);
  }
  // The handler runs without the lock.
  const TestHttpReply reply = handler_(request);
  {
    // Stands for a slow model; the client's own timer decides. Stopping cuts it short.
    std::unique_lock lock(mutex_);
    // Returns early only when stopping; a zero delay passes at once.
    wake_.wait_for(lock, reply.delay, [&] { return stopping_.load(); });
    // Unheld replies pass straight through; held ones wait for release or stop.
    wake_.wait(lock, [&] { return !reply.held || released_ || stopping_; });
  }
  const std::string response = "HTTP/1.1 " + std::to_string(reply.status) + " " + statusText(reply.status) +
                               "\r\nContent-Type: application/json\r\nContent-Length: " +
                               std::to_string(reply.body.size()) + "\r\nConnection: close\r\n\r\n" + reply.body;
  // MSG_NOSIGNAL keeps a vanished client from raising SIGPIPE.
  send(connection, response.data(), response.size(), MSG_NOSIGNAL);
}
