#!/usr/bin/env bash
# Side-by-side timing against klick on a private JACK dummy server: both
# metronomes play BPM at once while bench_jack_capture records SECONDS of
# their output ports into one file, both from the same periods, each at its
# JACK frame time; then bench_onset_grid measures every onset of each against
# the ideal grid through its first onset, to a tenth of a sample. Recording
# both at once gives both the same recorder: an xrun or a missed period
# (counted beside the figures) strikes both alike, and what differs between
# the two lines is the metronomes' own. A metronome that misses cycles can
# only fall behind its grid, so offsets below zero say that the first onset
# came late rather than that the others came early.
#   bench/klick_compare.sh [BUILD_DIR [BPM [SECONDS]]]
set -euo pipefail
build=${1:-build}
bpm=${2:-120}
seconds=${3:-60}
bin="$build/bin"
work=$(mktemp -d)
server="zvbench-$$"
pids=()
# Clients first, the server last: klick left without its server does not quit.
cleanup() {
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    kill "${pids[i]}" 2>/dev/null || true
    wait "${pids[i]}" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT

command -v klick >/dev/null || { echo "klick is not installed (apt-get install klick)" >&2; exit 1; }
JACK_NO_AUDIO_RESERVATION=1 jackd -n "$server" -d dummy -r 48000 -p 256 >"$work/jackd.log" 2>&1 &
pids+=($!)
jack_wait -s "$server" -w -t 10 >/dev/null 2>&1  # its polls before the server is up complain
export JACK_DEFAULT_SERVER=$server

klick -n klick -e "$bpm" >"$work/klick.log" 2>&1 &
pids+=($!)
ARBELUNE_AUDIO_BACKEND=jack "$bin/bench_metronome_run" $((seconds + 3)) "$bpm" 2>"$work/ours.log" &
pids+=($!)
sleep 1
capture=$("$bin/bench_jack_capture" "$seconds" "$work/both.wav" klick:out Arbelune:out_1 | sed 's/^[^:]*: //')
"$bin/bench_onset_grid" "$work/both.wav" "$bpm" | sed 's/^[^:]*: //' | paste -d' ' <(printf '%s\n' klick arbelune) - |
  while read -r name figures; do printf '%-8s %s; %s\n' "$name" "$figures" "$capture"; done
