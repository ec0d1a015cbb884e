#!/usr/bin/env bash
# Runs examples/midi.js against keyboards on a private JACK dummy server
# (jack_midiseq loops: "Keys" plays 60 and 63, "Pads" plays 72) with the
# piano on the null device, and moves the keyboards and the server around it
# (seconds since the launch; the bundle's own clock starts a little later):
#    0 s  Keys plays; the bundle starts
#    2 s  Pads is plugged in; the bundle chooses Keys
#    5 s  the server is stopped, and both keyboards with it
#    9 s  the server and both keyboards come back
#   12 s  Keys is unplugged
# Then the piano's output, second by second (RMS in dBFS), shows when it
# sounded.
#   examples/midi.sh BIN_DIR WORK_DIR
set -euo pipefail
bin=${1:?usage: midi.sh BIN_DIR WORK_DIR}
work=${2:?usage: midi.sh BIN_DIR WORK_DIR}
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$work"
rm -f "$work/midi.wav"
server="zvmidi-example-$$"
export JACK_DEFAULT_SERVER=$server

# shellcheck source=scripts/jack-test-server.sh
source "$here/../scripts/jack-test-server.sh"

pids=()  # the bundle and the keyboards
jackd_pid=
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  [ -z "$jackd_pid" ] || jack_server_stop "$server" "$jackd_pid" "$work/jackd.log"
}
trap cleanup EXIT

start_server() {
  jack_server_start "$server" "$work/jackd.log" -r
  jackd_pid=$jack_server_pid
}
keys_pid= pads_pid=
start_keys() {
  jack_midiseq Keys 24000 0 60 8000 12000 63 8000 >/dev/null 2>&1 &
  keys_pid=$!
  pids+=("$keys_pid")
}
start_pads() {
  jack_midiseq Pads 24000 6000 72 4000 >/dev/null 2>&1 &
  pads_pid=$!
  pids+=("$pads_pid")
}
at() {  # seconds since the bundle was launched
  local now
  now=$(awk "BEGIN { print $(date +%s.%N) - $t0 }")
  sleep "$(awk "BEGIN { d = $1 - $now; print (d > 0 ? d : 0) }")"
}

start_server
start_keys
sleep 0.5
t0=$(date +%s.%N)
ARBELUNE_AUDIO_BACKEND=null ARBELUNE_NULL_OUTPUT="$work/midi.wav" \
  "$bin/arbelune-run" "$here/midi.js" --option choose=Keys:out --option strayNote=72 --option seconds=15 \
  --timeout 30 &
bundle=$!
pids+=("$bundle")

note() { echo "  [script] $(awk "BEGIN { printf \"%5.1f\", $(date +%s.%N) - $t0 }") s  $*"; }
at 2 && start_pads && note "Pads plugged in"
# jackd takes a second or two to shut down; the keyboards' clients stay
# behind it until they are ended too. Should it not end cleanly, the server
# started again at 9 s takes its entry in JACK's server table over.
at 5 && kill "$jackd_pid" && note "server stopped" && wait "$jackd_pid" || true
jackd_pid=
kill "$keys_pid" "$pads_pid" && wait "$keys_pid" "$pads_pid" 2>/dev/null || true
note "server gone, keyboards ended"
at 9 && start_server && start_keys && start_pads && note "server and keyboards back"
at 12 && kill "$keys_pid" && note "Keys unplugged"
status=0
wait "$bundle" || status=$?

echo "piano output, RMS per second (dBFS):"
duration=$(soxi -D "$work/midi.wav" 2>/dev/null)
for s in $(seq 0 $(( ${duration%.*} - 1 ))); do
  rms=$(sox "$work/midi.wav" -n trim "$s" 1 stat 2>&1 | awk '/RMS +amplitude/ { print $3 }')
  awk -v s="$s" -v r="$rms" 'BEGIN { printf "  %2d-%2d s  %s\n", s, s + 1, (r > 0 ? sprintf("%6.1f", 20 * log(r) / log(10)) : "silent") }'
done
exit "$status"
