#pragma once
// libjack prints its errors and notes to stderr by default. For us a missing
// server is an ordinary answer (audio falls back to another backend, MIDI
// stays off), and each caller says what failed in its own log line, so the
// library's chatter would only repeat it. Every JACK client calls this before
// opening; the first call silences the library, later ones do nothing.

namespace audio {

void silenceJackMessages();

}  // namespace audio
