#pragma once
// A one-thread HTTP/1.1 server on 127.0.0.1 with an ephemeral port, for
// driving the model-server backend: each request is recorded and answered by
// the handler, then the connection is closed.

#include <atomic>
#include <chrono>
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

 private:
  void serve();
  void answer(int connection);

  Handler handler_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::vector<TestHttpRequest> requests_;
  std::thread thread_;
};
