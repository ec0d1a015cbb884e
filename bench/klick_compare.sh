#!/usr/bin/env bash
# Side-by-side timing against klick on a private JACK dummy server: each
# metronome plays 120 bpm while bench_jack_capture records 60 s of its output
# port, then bench_onset_grid measures every onset against the ideal grid.
#   bench/klick_compare.sh [BUILD_DIR]
set -euo pipefail
build=${1:-build}
bin="$build/bin"
seconds=60
bpm=120
work=$(mktemp -d)
server="zvbench-$$"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

command -v klick >/dev/null || { echo "klick is not installed (apt-get install klick)" >&2; exit 1; }
JACK_NO_AUDIO_RESERVATION=1 jackd -n "$server" -d dummy -r 48000 -p 256 >"$work/jackd.log" 2>&1 &
pids+=($!)
jack_wait -s "$server" -w -t 10 >/dev/null
export JACK_DEFAULT_SERVER=$server

capture() {  # PORT FILE
  "$bin/bench_jack_capture" "$1" "$seconds" "$2"
}

klick -n klick -e "$bpm" >"$work/klick.log" 2>&1 &
klick_pid=$!
pids+=("$klick_pid")
sleep 1
capture klick:out "$work/klick.wav"
kill "$klick_pid"

ARBELUNE_AUDIO_BACKEND=jack "$bin/bench_metronome_run" $((seconds + 3)) "$bpm" &
ours=$!
pids+=("$ours")
sleep 1
capture Arbelune:out_1 "$work/arbelune.wav"
wait "$ours"

"$bin/bench_onset_grid" "$work/klick.wav" "$bpm"
"$bin/bench_onset_grid" "$work/arbelune.wav" "$bpm"
