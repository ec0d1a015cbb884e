#!/usr/bin/env bash
# File analyses against peer tools on the same files, best of three wall
# times, file opening included on both sides. Each row gives our process
# (start-up included: loading the decoder libraries alone takes a few tenths
# of a second on a busy machine) and the call itself as the running
# application makes it (the driver's own timing), each against the peer:
#  - "getWaveform" (2000 buckets) and "buildWaveformPeaks" (512 frames a
#    bin) on a 10-minute stereo WAV and its MP3 (lame -b 192), as a ratio of
#    a full decode by `ffmpeg -i FILE -f null -`;
#  - "detectTempo" on a 30 s file as a ratio of `aubio tempo` (aubio-tools).
#   bench/analysis_compare.sh [BUILD_DIR] [MUSIC_FILE]
# MUSIC_FILE (any file sox or ffmpeg reads) is looped to 10 minutes;
# without it a synthesised mix is used.
set -euo pipefail
build=${1:-build}
music=${2:-}
for tool in ffmpeg lame aubio sox; do
  command -v "$tool" >/dev/null || { echo "$tool is missing: apt-get install ffmpeg lame aubio-tools sox" >&2; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if [ -n "$music" ]; then
  ffmpeg -nostdin -v error -stream_loop -1 -i "$music" -t 600 -ac 2 -ar 44100 -c:a pcm_s16le "$work/long.wav"
else
  sox -D -n -r 44100 -c 2 -b 16 "$work/long.wav" synth 600 pluck C3 pluck G3 tremolo 4 60 norm -3
fi
lame --quiet -b 192 "$work/long.wav" "$work/long.mp3"
sox -D "$work/long.wav" "$work/thirty.wav" trim 0 30

ms() { local s e; s=$(date +%s%N); "$@" >/dev/null 2>&1; e=$(date +%s%N); echo $(((e - s) / 1000000)); }
best() { local b=""; for _ in 1 2 3; do local t; t=$(ms "$@"); [ -z "$b" ] || [ "$t" -lt "$b" ] && b=$t; done; echo "$b"; }
# Best of three of the driver's own "ms" figure.
best_call() {
  for _ in 1 2 3; do "$build/bin/bench_analysis_file" "$@" | awk '{ print int($NF + 0.5) }'; done | sort -n | head -1
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

printf '%-40s %8s %8s %8s %8s %8s\n' "analysis" "process" "call" "peer" "process÷" "call÷"
row() {  # LABEL PEER_MS MODE FILE
  local process call
  process=$(best "$build/bin/bench_analysis_file" "$3" "$4")
  call=$(best_call "$3" "$4")
  printf '%-40s %8s %8s %8s %8s %8s\n' "$1" "$process" "$call" "$2" "$(ratio "$process" "$2")" "$(ratio "$call" "$2")"
}
for f in long.wav long.mp3; do
  decode=$(best ffmpeg -nostdin -v error -i "$work/$f" -f null -)
  for mode in waveform peaks; do row "$mode, 10 min $f / ffmpeg decode" "$decode" "$mode" "$work/$f"; done
done
row "detectTempo, 30 s / aubio tempo" "$(best aubio tempo "$work/thirty.wav")" tempo "$work/thirty.wav"
echo "ms, best of three; process = our driver's whole run, call = the analysis alone"
