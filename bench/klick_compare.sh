#!/usr/bin/env bash
# Side-by-side timing against klick on a private JACK dummy server: each
# metronome plays BPM while bench_jack_capture records SECONDS of its output
# port, every period at its JACK frame time, then bench_onset_grid measures
# every onset against the ideal grid. The server's xruns while recording (and
# the frames they left silent) stand beside each figure: a run with xruns
# measures the machine as much as the metronome.
#   bench/klick_compare.sh [BUILD_DIR [BPM [SECONDS]]]
set -euo pipefail
build=${1:-build}
bpm=${2:-120}
seconds=${3:-60}
bin="$build/bin"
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
jack_wait -s "$server" -w -t 10 >/dev/null 2>&1  # its polls before the server is up complain
export JACK_DEFAULT_SERVER=$server

# Records PORT into NAME.wav, then prints NAME's grid figure with the capture's xruns.
measure() {  # NAME PORT
  local xruns
  xruns=$("$bin/bench_jack_capture" "$2" "$seconds" "$work/$1.wav" | sed 's/^[^:]*: //')
  printf '%-8s %s; %s\n' "$1" "$("$bin/bench_onset_grid" "$work/$1.wav" "$bpm" | sed 's/^[^:]*: //')" "$xruns"
}

klick -n klick -e "$bpm" >"$work/klick.log" 2>&1 &
klick_pid=$!
pids+=("$klick_pid")
sleep 1
measure klick klick:out
kill "$klick_pid"

ARBELUNE_AUDIO_BACKEND=jack "$bin/bench_metronome_run" $((seconds + 3)) "$bpm" 2>"$work/ours.log" &
ours=$!
pids+=("$ours")
sleep 1
measure arbelune Arbelune:out_1
wait "$ours"
