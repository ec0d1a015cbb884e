#!/usr/bin/env bash
# A backing render side by side with the command-line chain that does the
# same job: `rubberband -3` (the same stretcher library, its finer engine)
# followed by `lame` at the render's MP3 settings (Debian packages
# rubberband-cli and lame). Same input, same run, interleaved, best of three:
#   bench/render_compare.sh [BUILD_DIR] [INPUT] [RATE] [CENTS]
# INPUT defaults to 60 s of a synthesised stereo mix (sox); any file sox or
# ffmpeg reads works. Prints wall times and ours ÷ the chain, then the same
# render of a steady 220 Hz tone through both: the pitch reached against
# 220 Hz × 2^(CENTS/1200) and the output's length against INPUT ÷ RATE (ours
# holds 0.25 s of tail beyond it by design).
set -euo pipefail
build=${1:-build}
input=${2:-}
rate=${3:-0.75}
cents=${4:-200}
for tool in rubberband lame sox; do
  command -v "$tool" >/dev/null || { echo "$tool is missing: apt-get install rubberband-cli lame sox" >&2; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if [ -z "$input" ]; then
  input="$work/mix.wav"
  sox -D -n -r 44100 -c 2 -b 16 "$input" synth 60 pluck C3 pluck E3 pluck G3 pluck C4 tremolo 2 40 \
    synth 60 sine amod 110 remix 1,2 1,2 norm -3
fi
sox -D "$input" -r 44100 -c 2 -b 16 "$work/in.wav"
semitones=$(awk -v c="$cents" 'BEGIN { printf "%.4f", c / 100 }')

ms() { local s e; s=$(date +%s%N); "$@" >/dev/null 2>&1; e=$(date +%s%N); echo $(((e - s) / 1000000)); }
min() { local best=$1; shift; for v in "$@"; do [ "$v" -lt "$best" ] && best=$v; done; echo "$best"; }

chain=() mp3=() wav=()
for _ in 1 2 3; do
  chain+=($(($(ms rubberband -3 -T "$rate" -p "$semitones" "$work/in.wav" "$work/rb.wav") +
             $(ms lame -b 192 -q 2 -m j "$work/rb.wav" "$work/rb.mp3"))))
  mp3+=($(ms "$build/bin/bench_render_file" "$work/in.wav" "$work/ours.mp3" "$rate" "$cents" mp3))
  wav+=($(ms "$build/bin/bench_render_file" "$work/in.wav" "$work/ours.wav" "$rate" "$cents" wav))
done
c=$(min "${chain[@]}") m=$(min "${mp3[@]}") w=$(min "${wav[@]}")
echo "input $(sox --i -D "$work/in.wav") s, rate $rate, $cents cents; best of three, wall ms"
printf '%-34s %7s\n' "rubberband -3 + lame" "$c" "ours, MP3" "$m" "ours, WAV" "$w"
awk -v c="$c" -v m="$m" -v w="$w" 'BEGIN { printf "ours ÷ chain: MP3 %.2f×, WAV %.2f×\n", m / c, w / c }'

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
