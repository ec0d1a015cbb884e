/*
 * Opens JACK clients without starting a server, turns failed opens into readable messages and
 * lists the physical audio ports of one direction. The first open in a process also silences
 * libjack's own printing.
 */
#include "audio/devices/jack_support.h"

#include <mutex>

namespace audio::jack {
namespace {

// libjack prints to stderr by default; a missing server is an ordinary
// answer for us (we fall back to another backend, or wait for it), not
// something to shout.
void quietJackMessage(const char*) {}

void routeJackMessages() {
  static std::once_flag once;
  std::call_once(once, [] {
    jack_set_error_function(quietJackMessage);
    jack_set_info_function(quietJackMessage);
  });
}

std::string describeOpenFailure(jack_status_t status) {
  // Status bits are tested in this order, so the first matching cause wins; any other failure
  // reports the raw status number.
  if (status & JackServerFailed) return "no JACK server is running";
  if (status & JackVersionError) return "the JACK server speaks another protocol version";
  if (status & JackShmFailure) return "cannot reach JACK shared memory";
  return "cannot open a JACK client (status " + std::to_string(static_cast<int>(status)) + ")";
}

}  // namespace

jack_client_t* openClient(const std::string& clientName, const std::string& serverName, std::string* error) {
  routeJackMessages();
  // JackServerName and the name are passed only when a name is given; otherwise libjack picks the
  // server.
  const auto flags = static_cast<jack_options_t>(JackNoStartServer | (serverName.empty() ? 0 : JackServerName));
  jack_status_t status{};
  jack_client_t* client = serverName.empty() ? jack_client_open(clientName.c_str(), flags, &status)
                                             : jack_client_open(clientName.c_str(), flags, &status, serverName.c_str());
  if (!client && error) *error = describeOpenFailure(status);
  return client;
}

std::vector<std::string> physicalPorts(jack_client_t* client, unsigned long direction) {
  std::vector<std::string> names;
  const char** ports = jack_get_ports(client, nullptr, JACK_DEFAULT_AUDIO_TYPE, JackPortIsPhysical | direction);
  // No ports, or the query failed: an empty list. Otherwise the array is null-terminated and freed
  // with jack_free.
  if (!ports) return names;
  for (const char** p = ports; *p; ++p) names.emplace_back(*p);
  jack_free(ports);
  return names;
}

// A name without a colon is returned whole.
std::string clientOfPort(const std::string& portName) { return portName.substr(0, portName.find(':')); }

}  // namespace audio::jack
