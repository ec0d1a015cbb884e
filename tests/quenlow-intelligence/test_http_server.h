#pragma once
// A one-thread HTTP/1.1 server on 127.0.0.1 with an ephemeral port, for
// driving the model-server backend: each request is recorded and answered by
// the handler, then the connection is closed. A slow or held reply holds the
// server's one thread, as a busy single-threaded model server would.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct TestHttpRequest {
  std::string method;
  std::string path;
  std::string body;
};

struct TestHttpReply {
  int status = 200;
  std::string body;
  std::chrono::milliseconds delay{0};  // before the answer is written
  bool held = false;                   // written only after release(), or when the server stops
};

class TestHttpServer {
 public:
  using Handler = std::function<TestHttpReply(const TestHttpRequest&)>;

  explicit TestHttpServer(Handler handler);
  ~TestHttpServer();
  TestHttpServer(const TestHttpServer&) = delete;
  TestHttpServer& operator=(const TestHttpServer&) = delete;

  int port() const { return port_; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::vector<TestHttpRequest> requests() const;
  // Requests to `path` so far.
  size_t count(const std::string& path) const;
  // Lets held replies go, this one and all later ones.
  void release();

 private:
  void serve();
  void answer(int connection);

  Handler handler_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool released_ = false;
  std::vector<TestHttpRequest> requests_;
  std::thread thread_;
};
