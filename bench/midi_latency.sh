#!/usr/bin/env bash
# Key → "onMidiNote" latency on a private JACK dummy server (256 frames at
# 48 kHz), with the piano's engine on the null device and on the same JACK
# server; then, where /dev/snd/seq exists, on the ALSA sequencer with no JACK
# server. Each run reports the server's own part beside ours (floor_*).
#   bench/midi_latency.sh [BUILD_DIR]
set -euo pipefail
build=${1:-build}
work=$(mktemp -d)
server="zvmidibench-$$"
jackd_pid=
cleanup() {
  [ -z "$jackd_pid" ] || kill "$jackd_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

start_jackd() {  # jackd options before the driver
  JACK_NO_AUDIO_RESERVATION=1 jackd "$@" -n "$server" -d dummy -r 48000 -p 256 >"$work/jackd.log" 2>&1 &
  jackd_pid=$!
  jack_wait -s "$server" -w -t 10 >/dev/null 2>&1 && kill -0 "$jackd_pid" 2>/dev/null
}
# Real-time when the privilege is there, else not.
if start_jackd; then mode=real-time; else kill "$jackd_pid" 2>/dev/null || true; start_jackd -r; mode=non-real-time; fi
export JACK_DEFAULT_SERVER=$server
echo "JACK dummy server, $mode, 256 frames at 48 kHz"
run() {  # the benchmark's filter, then the run's environment
  local filter=$1
  shift
  env "$@" "$build/bin/bench_midi_latency" --benchmark_filter="$filter" --benchmark_counters_tabular=true 2>&1 |
    grep -v '^\*\*\*WARNING'
}
for engine in null jack; do
  echo "JACK MIDI, piano engine on $engine:"
  run _jack ARBELUNE_AUDIO_BACKEND=$engine
done
echo "xruns reported by the server: $(grep -ci xrun "$work/jackd.log" || true)"
if [ -e /dev/snd/seq ]; then
  echo "ALSA sequencer, piano engine on null:"
  run _alsa ARBELUNE_AUDIO_BACKEND=null JACK_DEFAULT_SERVER="$server-absent"
else
  echo "ALSA sequencer: not measured, /dev/snd/seq does not exist here"
fi
