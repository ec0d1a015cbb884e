#include "audio/jack_clients.h"

#include <atomic>
#include <mutex>

namespace audio::jack {
namespace {

void quietJackMessage(const char*) {}

// No lock: a shutdown callback must never wait for a close, which may be
// waiting for that very callback to return.
std::atomic<int> openClients{0};
std::atomic<bool> serverLost{false};  // a server went while clients opened before remain

}  // namespace

jack_client_t* openClient(const char* name, jack_options_t options, jack_status_t* status, const char* serverName) {
  static std::once_flag quiet;
  std::call_once(quiet, [] {
    jack_set_error_function(quietJackMessage);
    jack_set_info_function(quietJackMessage);
  });
  jack_status_t ignored{};
  jack_status_t& out = status ? *status : ignored;
  if (serverLost.load()) {
    out = static_cast<jack_status_t>(JackFailure | JackServerFailed);
    return nullptr;
  }
  jack_client_t* client =
      serverName ? jack_client_open(name, options, &out, serverName) : jack_client_open(name, options, &out);
  if (client) ++openClients;
  return client;
}

void clientLost() noexcept { serverLost.store(true); }

void closeClient(jack_client_t* client) {
  if (!client) return;
  jack_client_close(client);
  if (--openClients == 0) serverLost.store(false);
}

}  // namespace audio::jack
