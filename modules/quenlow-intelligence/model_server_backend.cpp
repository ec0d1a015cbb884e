/*
 * Talks to the server through exchange. listModels fetches the model list, and judge turns it into
 * an Availability. Each session's respond looks up the current first model, posts one chat request
 * and takes the text of the first choice. Transport failures become an Error inside a session and
 * Reason::Other in the backend's check. Server JSON is parsed with platform::parseOutsideJson, and
 * fields are type-checked before use.
 */
#include "modules/quenlow-intelligence/model_server_backend.h"

#include "modules/quenlow-intelligence/loopback_http.h"
#include "platform/outside_json.h"

namespace lm {

namespace {

using nlohmann::json;

constexpr long kServiceUnavailable = 503;

struct ModelList {
  long status = 0;
  std::optional<std::string> firstModel;
  bool wellFormed = false;
};

ModelList listModels(const LoopbackEndpoint& endpoint, std::chrono::milliseconds timeout,
                     const std::atomic<bool>* cancelled = nullptr) {
  // No body means a GET, and the one timeout bounds both the connection and the whole exchange.
  const HttpResponse response = exchange({endpoint.baseUrl + "/v1/models", std::nullopt, timeout, timeout, cancelled});
  // wellFormed stays false until the body is known to hold a data array; a non-200 answer keeps
  // only its status.
  ModelList list{response.status, std::nullopt, false};
  if (response.status != 200) return list;
  const json parsed = platform::parseOutsideJson(response.body);
  if (!parsed.is_object() || !parsed.contains("data") || !parsed["data"].is_array()) return list;
  list.wellFormed = true;
  // Takes the first entry with a string id and skips other shapes: [{}, {"id":"m"}] yields "m".
  for (const json& model : parsed["data"]) {
    if (model.is_object() && model.contains("id") && model["id"].is_string()) {
      list.firstModel = model["id"].get<std::string>();
      break;
    }
  }
  return list;
}

Availability judge(const ModelList& list) {
  // firstModel is set only from a 200 answer, so its presence alone means available.
  if (list.firstModel) return {true, Reason::Other};
  // Loading, or up with no model yet: it should come.
  if (list.status == kServiceUnavailable || list.wellFormed) return {false, Reason::ModelNotReady};
  // For example, a 404, or a 200 body without a data array.
  return {false, Reason::Other};
}

// The server's own words when it gives them, else its status.
std::string serverFailure(const HttpResponse& response) {
  const json parsed = platform::parseOutsideJson(response.body);
  // Accepts both {"error":"text"} and {"error":{"message":"text"}}; any other shape, for example a
  // 500 without such a field, falls back to the status line.
  if (parsed.is_object() && parsed.contains("error")) {
    const json& error = parsed["error"];
    if (error.is_string()) return error.get<std::string>();
    if (error.is_object() && error.contains("message") && error["message"].is_string())
      return error["message"].get<std::string>();
  }
  return "The model server answered with HTTP status " + std::to_string(response.status);
}

std::string answerText(const HttpResponse& response) {
  const json parsed = platform::parseOutsideJson(response.body);
  const json* content = nullptr;
  // Only the first choice is read; a missing level, or a content that is not a string such as
  // null, ends in an Error.
  if (parsed.is_object() && parsed.contains("choices") && parsed["choices"].is_array() && !parsed["choices"].empty()) {
    const json& choice = parsed["choices"][0];
    if (choice.is_object() && choice.contains("message") && choice["message"].is_object() &&
        choice["message"].contains("content"))
      content = &choice["message"]["content"];
  }
  if (!content || !content->is_string()) throw Error("The model server's answer holds no text");
  return content->get<std::string>();
}

class ModelServerSession : public Session {
 public:
  ModelServerSession(LoopbackEndpoint endpoint, ModelServerTimeouts timeouts, std::string instructions)
      : endpoint_(std::move(endpoint)), timeouts_(timeouts), instructions_(std::move(instructions)) {}

  // Makes two exchanges per call: the model list, then the chat POST, neither of which can be
  // cancelled. A non-200 answer throws the server's message as Error, and a TransportError from
  // either exchange is rewrapped, so callers see only Error.
  std::string respond(std::string_view prompt, const GenerationOptions& options) override {
    try {
      const std::string model = currentModel();
      // The connect limit is the availability timeout and the total is the generation timeout.
      const HttpResponse response = exchange({endpoint_.baseUrl + "/v1/chat/completions",
                                              request(model, prompt, options).dump(), timeouts_.availability,
                                              timeouts_.generation, nullptr});
      if (response.status != 200) throw Error(serverFailure(response));
      return answerText(response);
    } catch (const TransportError& e) {
      throw Error(std::string("The model server did not answer: ") + e.what());
    }
  }

 private:
  // Asked per request: the server may have swapped or unloaded its model since the availability check.
  std::string currentModel() const {
    const ModelList list = listModels(endpoint_, timeouts_.availability);
    const Availability state = judge(list);
    // Available implies firstModel is set, so the dereference holds.
    if (state.available) return *list.firstModel;
    if (state.reason == Reason::ModelNotReady) throw Error("The model server has no model ready");
    throw Error("The model server gave no usable model list");
  }

  json request(const std::string& model, std::string_view prompt, const GenerationOptions& options) const {
    // The instructions always go first as the system message, an empty one included.
    json body = {{"model", model},
                 {"messages", json::array({{{"role", "system"}, {"content", instructions_}},
                                           {{"role", "user"}, {"content", std::string(prompt)}}})},
                 {"stream", false}};
    // Unset options are left out so the server uses its defaults; maxResponseTokens goes out as
    // max_tokens.
    if (options.temperature) body["temperature"] = *options.temperature;
    if (options.maxResponseTokens) body["max_tokens"] = *options.maxResponseTokens;
    return body;
  }

  LoopbackEndpoint endpoint_;
  ModelServerTimeouts timeouts_;
  std::string instructions_;
};

}  // namespace

ModelServerBackend::ModelServerBackend(LoopbackEndpoint endpoint, ModelServerTimeouts timeouts)
    : endpoint_(std::move(endpoint)), timeouts_(timeouts) {}

// With no cancel flag, the check can take up to the availability timeout.
Availability ModelServerBackend::availability() { return check(nullptr); }

Availability ModelServerBackend::check(const std::atomic<bool>* cancelled) {
  try {
    // A cancelled check throws TransportError inside exchange and so ends here as unavailable.
    return judge(listModels(endpoint_, timeouts_.availability, cancelled));
  } catch (const TransportError&) {
    return {false, Reason::Other};  // no server to ask
  }
}

std::unique_ptr<Session> ModelServerBackend::makeSession(std::string instructions) {
  // Each session gets its own copies of the endpoint and timeouts.
  return std::make_unique<ModelServerSession>(endpoint_, timeouts_, std::move(instructions));
}

}  // namespace lm
