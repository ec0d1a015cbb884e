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

std::string describeOpenFailure(jack_status_t status) {
  if (status & JackServerFailed) return "no JACK server is running";
  if (status & JackVersionError) return "the JACK server speaks another protocol version";
  if (status & JackShmFailure) return "cannot reach JACK shared memory";
  return "cannot open a JACK client (status " + std::to_string(static_cast<int>(status)) + ")";
}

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

jack_client_t* openClient(const std::string& clientName, const std::string& serverName, std::string* error) {
  const auto options = static_cast<jack_options_t>(JackNoStartServer | (serverName.empty() ? 0 : JackServerName));
  jack_status_t status{};
  jack_client_t* client =
      openClient(clientName.c_str(), options, &status, serverName.empty() ? nullptr : serverName.c_str());
  if (!client && error) *error = describeOpenFailure(status);
  return client;
}

void clientLost() noexcept { serverLost.store(true); }

void closeClient(jack_client_t* client) {
  if (!client) return;
  jack_client_close(client);
  if (--openClients == 0) serverLost.store(false);
}

std::vector<std::string> physicalPorts(jack_client_t* client, unsigned long direction) {
  std::vector<std::string> names;
  const char** ports = jack_get_ports(client, nullptr, JACK_DEFAULT_AUDIO_TYPE, JackPortIsPhysical | direction);
  if (!ports) return names;
  for (const char** p = ports; *p; ++p) names.emplace_back(*p);
  jack_free(ports);
  return names;
}

std::string clientOfPort(const std::string& portName) { return portName.substr(0, portName.find(':')); }

}  // namespace audio::jack
