#pragma once
// Finding the engine's ports on a JACK server from a test's own client.

#include <jack/jack.h>

#include <optional>
#include <string>

namespace zvtest {

// The engine's client is "Arbelune", or "Arbelune-01" when the MIDI input
// took that name first; `port` is "out_1", "in_1", ….
inline std::optional<std::string> engineJackPort(jack_client_t* client, const std::string& port) {
  const char** names = jack_get_ports(client, ("^Arbelune[^:]*:" + port + "$").c_str(), nullptr, 0);
  if (!names) return std::nullopt;
  std::string name = names[0];
  jack_free(names);
  return name;
}

}  // namespace zvtest
