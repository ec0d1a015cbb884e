#!/usr/bin/env bash
# A backing render side by side with the command-line tools that do the same
# job: `rubberband -3` (the same stretcher library, its finer engine) for the
# WAV row, followed by `lame` at the render's MP3 settings for the MP3 row
# (Debian packages rubberband-cli and lame). Same input, interleaved rounds
# (anchor, ours, anchor, ours, ...) so that a machine whose speed drifts moves
# both alike:
#   bench/render_compare.sh [BUILD_DIR] [INPUT] [RATE] [CENTS] [ROUNDS]
# INPUT defaults to 60 s of a synthesised band that plays from the first
# second to the last (bench_backing_mix); any file sox reads works. Prints
# each job's median wall and CPU seconds with their range, and ours ÷ anchor
# taken round by round (median, range). CPU ÷ wall says how many cores a job
# kept busy; for the two-core figures run the whole script under
# `taskset -c 0,1`. Then the same render of a steady 220 Hz tone through both:
# the pitch reached against 220 Hz × 2^(CENTS/1200) and the output's length
# against INPUT ÷ RATE (ours holds 0.25 s of tail beyond it by design).
set -euo pipefail
build=${1:-build}
input=${2:-}
rate=${3:-0.75}
cents=${4:-200}
rounds=${5:-5}
for tool in rubberband lame sox; do
  command -v "$tool" >/dev/null || { echo "$tool is missing: apt-get install rubberband-cli lame sox" >&2; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if [ -z "$input" ]; then
  input="$work/band.wav"
  "$build/bin/bench_backing_mix" "$input" 60
fi
sox -D "$input" -r 44100 -c 2 -b 16 "$work/in.wav"
semitones=$(awk -v c="$cents" 'BEGIN { printf "%.4f", c / 100 }')

# Runs a job and appends "wall cpu" (seconds) to the file named first.
timed() {
  local into=$1 t
  shift
  t=$( { TIMEFORMAT='%R %U %S'; time "$@" >/dev/null 2>&1; } 2>&1 )
  awk '{ printf "%.3f %.3f\n", $1, $2 + $3 }' <<<"$t" >>"$into"
}
chain_mp3() { rubberband -3 -T "$rate" -p "$semitones" "$work/in.wav" "$work/rb.wav" && lame -b 192 -q 2 -m j "$work/rb.wav" "$work/rb.mp3"; }
chain_wav() { rubberband -3 -T "$rate" -p "$semitones" "$work/in.wav" "$work/rb.wav"; }
ours() { "$build/bin/bench_render_file" "$work/in.wav" "$work/ours.$1" "$rate" "$cents" "$1"; }

for _ in $(seq "$rounds"); do
  timed "$work/chain-mp3" chain_mp3
  timed "$work/ours-mp3" ours mp3
  timed "$work/chain-wav" chain_wav
  timed "$work/ours-wav" ours wav
done

# Median and range of column COL of FILE: "median (min-max)", each with UNIT.
spread() {  # FILE COL [UNIT]
  cut -d' ' -f"$2" "$1" | sort -g | awk -v u="${3:-}" '{ v[NR] = $1 } END {
    m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
    printf "%.2f%s (%.2f%s-%.2f%s)", m, u, v[1], u, v[NR], u }'
}
ratio() {  # OURS ANCHOR: ours ÷ anchor wall, round by round
  paste -d' ' "$1" "$2" | awk '{ print $1 / $3 }' >"$work/ratio"
  spread "$work/ratio" 1 ×
}
echo "input $(sox --i -D "$work/in.wav") s, rate $rate, $cents cents; $rounds interleaved rounds; seconds as median (range)"
printf '%-24s %-22s %-22s %s\n' job "wall s" "cpu s" "ours ÷ anchor (wall)"
printf '%-24s %-22s %-22s\n' "rubberband -3 + lame" "$(spread "$work/chain-mp3" 1)" "$(spread "$work/chain-mp3" 2)"
printf '%-24s %-22s %-22s %s\n' "ours, MP3" "$(spread "$work/ours-mp3" 1)" "$(spread "$work/ours-mp3" 2)" \
  "$(ratio "$work/ours-mp3" "$work/chain-mp3")"
printf '%-24s %-22s %-22s\n' "rubberband -3" "$(spread "$work/chain-wav" 1)" "$(spread "$work/chain-wav" 2)"
printf '%-24s %-22s %-22s %s\n' "ours, WAV" "$(spread "$work/ours-wav" 1)" "$(spread "$work/ours-wav" 2)" \
  "$(ratio "$work/ours-wav" "$work/chain-wav")"

# Equal work, equal result: a steady tone through both chains.
sox -D -n -r 44100 -c 2 -b 16 "$work/tone.wav" synth 20 sine 220 gain -6
rubberband -3 -T "$rate" -p "$semitones" "$work/tone.wav" "$work/rb-tone.wav" >/dev/null 2>&1
lame --quiet -b 192 -q 2 -m j "$work/rb-tone.wav" "$work/rb-tone.mp3"
"$build/bin/bench_render_file" "$work/tone.wav" "$work/ours-tone.mp3" "$rate" "$cents" mp3 >/dev/null
"$build/bin/bench_render_file" "$work/tone.wav" "$work/ours-tone.wav" "$rate" "$cents" wav >/dev/null
expected=$(awk -v c="$cents" 'BEGIN { printf "%.6f", 220 * 2 ^ (c / 1200) }')
due=$(awk -v r="$rate" 'BEGIN { printf "%.4f", 20 / r }')
echo "20 s 220 Hz tone: expected $expected Hz, $due s of output (+0.25 s tail for ours)"
for f in rb-tone.wav rb-tone.mp3 ours-tone.wav ours-tone.mp3; do
  printf '%-16s %s\n' "$f" "$("$build/bin/bench_tone_pitch" "$work/$f" "$expected")"
done
