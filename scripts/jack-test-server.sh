# Sourced by test scripts: a private JACK dummy server (48 kHz, 256-frame
# periods) that is started and stopped by name and process id.
#
# jackd keeps one entry per server in a table that the whole machine shares
# and that holds eight. A server that dies without finishing its shutdown
# (killed, or now and then dying of SIGPIPE while it tells a client that has
# gone) keeps its entry until a server of the same name starts again, and the
# semaphore files of the clients still connected when a server goes stay in
# /dev/shm. jack_server_stop gives both back.
#
# The server runs synchronously (-S): it waits for every client to finish a
# cycle before it starts the next. Asynchronously, a late client (any client
# under a sanitizer) still reads its input buffer while the next cycle's
# writer of that buffer has begun, a real race between a test's clients and
# the engine in one process.
# shellcheck shell=bash

# $1: server name, $2: log file, remaining: jackd options placed before the
# driver. Sets jack_server_pid; 0 once the server answers (within 10 s).
jack_server_start() {
  local name=$1 log=$2
  shift 2
  JACK_NO_AUDIO_RESERVATION=1 jackd "$@" -S -n "$name" -d dummy -r 48000 -p 256 >>"$log" 2>&1 &
  jack_server_pid=$!
  jack_wait -s "$name" -w -t 10 >/dev/null 2>&1 && kill -0 "$jack_server_pid" 2>/dev/null
}

# Sends SIGTERM to the server started as `pid` and waits for its end: its
# status when this shell started it, else 1 once it has gone (then how it
# ended is unknown).
_jack_server_end() {
  local pid=$1 status=0 _
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || status=$?
  [ "$status" -ne 127 ] && return "$status"
  for _ in $(seq 100); do
    kill -0 "$pid" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}

# $1: server name, $2: its process id, $3: log file. Stops it; if it did not
# end cleanly, starts it again under its name (which takes the entry over)
# and stops that one. Then removes the semaphore files of its name: the name
# is private and its server gone, so nobody else uses them.
jack_server_stop() {
  local name=$1 pid=$2 log=$3
  if ! _jack_server_end "$pid"; then
    jack_server_start "$name" "$log" -r || true
    _jack_server_end "$jack_server_pid" ||
      echo "jack-test-server: $name ended without giving back its entry in the server table" >&2
  fi
  rm -f "/dev/shm/jack_sem.$(id -u)_${name}_"*
}
