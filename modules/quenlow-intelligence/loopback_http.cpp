#include "modules/quenlow-intelligence/loopback_http.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace lm {

namespace {

// A model's answer is text; anything near this size is a broken server.
constexpr size_t kMaxBody = 16 * 1024 * 1024;

// How often a running exchange looks at its cancel flag.
constexpr int kCancelPollMs = 20;

struct Body {
  std::string text;
  bool overflow = false;
};

size_t appendBody(char* data, size_t size, size_t count, void* user) {
  auto* body = static_cast<Body*>(user);
  const size_t bytes = size * count;
  if (body->text.size() + bytes > kMaxBody) {
    body->overflow = true;
    return 0;  // makes curl abort the transfer
  }
  body->text.append(data, bytes);
  return bytes;
}

void initialiseCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_NOTHING); });
}

struct EasyDeleter {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct HeaderListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct MultiDeleter {
  void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};

// Runs the transfer in a multi handle, so that a cancel flag can end it while
// it waits on a slow server.
CURLcode perform(CURL* c, const std::atomic<bool>* cancelled) {
  std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
  if (!multi || curl_multi_add_handle(multi.get(), c) != CURLM_OK) return CURLE_FAILED_INIT;
  CURLcode result = CURLE_OK;
  for (int running = 1; running;) {
    if (curl_multi_perform(multi.get(), &running) != CURLM_OK) {
      result = CURLE_FAILED_INIT;
      break;
    }
    if (!running) {
      int left = 0;
      while (CURLMsg* message = curl_multi_info_read(multi.get(), &left)) {
        if (message->msg == CURLMSG_DONE) result = message->data.result;
      }
    } else if (cancelled && cancelled->load()) {
      result = CURLE_ABORTED_BY_CALLBACK;
      break;
    } else {
      curl_multi_poll(multi.get(), nullptr, 0, kCancelPollMs, nullptr);
    }
  }
  curl_multi_remove_handle(multi.get(), c);
  return result;
}

}  // namespace

HttpResponse exchange(const HttpRequest& request) {
  initialiseCurlOnce();
  std::unique_ptr<CURL, EasyDeleter> curl(curl_easy_init());
  if (!curl) throw TransportError("the HTTP client could not start");
  // No "Expect: 100-continue": small local servers need not know it, and it only costs a round trip.
  std::unique_ptr<curl_slist, HeaderListDeleter> headers(curl_slist_append(nullptr, "Content-Type: application/json"));
  headers.reset(curl_slist_append(headers.release(), "Expect:"));
  Body body;
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http");
  curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);  // several generations run on pool threads at once
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connectTimeout.count()));
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(request.totalTimeout.count()));
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, appendBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &body);
  if (request.jsonBody) {
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.jsonBody->c_str());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.jsonBody->size()));
  }
  const CURLcode result = perform(c, request.cancelled);
  if (body.overflow) throw TransportError("the model server's answer is too large");
  if (result != CURLE_OK) throw TransportError(curl_easy_strerror(result));
  HttpResponse response;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &response.status);
  response.body = std::move(body.text);
  return response;
}

}  // namespace lm
