#pragma once
// Every JACK client of the process is opened and closed here.
//
// libjack keeps process-wide state: once a client has seen its server go,
// the next open in the process, failed or not, deletes every client still
// allocated, so that closing one of them afterwards crashes or hangs (and so
// does closing a client opened in the meantime). Hence, after a server loss,
// no client is opened until every client opened before it has been closed;
// until then an open answers as if no server were running.

#include <jack/jack.h>

namespace audio::jack {

// jack_client_open with libjack's own messages kept off stderr: a missing
// server is an ordinary answer for us, and we say so ourselves.
jack_client_t* openClient(const char* name, jack_options_t options, jack_status_t* status,
                          const char* serverName = nullptr);
// From a client's shutdown callback (any thread): its server has gone.
void clientLost() noexcept;
void closeClient(jack_client_t* client);

}  // namespace audio::jack
