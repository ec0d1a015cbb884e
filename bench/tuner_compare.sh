#!/usr/bin/env bash
# Side by side with aubiopitch (yinfft, Debian package aubio-tools) on the
# same synthesised tones at 48 kHz.
# Accuracy: for each 3 s tone, how many analyses answered a pitch (and how
# many a second), their median and worst error in cents against the known f0,
# and how many were octave errors (nearer another octave of f0 than f0 itself:
# worse than no reading). Both use a
# 4096-sample window analysed every 1024 samples (the tuner: 1024-frame tap
# buffers, one analysis per 20 ms, the 8192-sample window for notes below
# 120 Hz); aubio's first windows, which it pads with silence, are left out.
# Speed: a 60 s tone, best of three runs; ours is the driver's own analysis
# time (the module's start-up is left out), aubio's its wall time less that of
# a run over a 0.1 s file (start-up and file opening).
#   bench/tuner_compare.sh [BUILD_DIR]
set -euo pipefail
build=${1:-build}
bin="$build/bin"
command -v aubiopitch >/dev/null || { echo "aubiopitch is missing: apt-get install aubio-tools" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$bin/bench_tuner_tones" "$work" >"$work/tones"
aubio=(aubiopitch -p yinfft -B 4096 -H 1024 -i)

# Reads "seconds hz ..." lines of SECONDS of input; prints "answers per-second
# median worst octave-errors" (cents) for those with hz > 0.
errors() {
  awk -v f0="$1" '$2 > 0 { c = 1200 * log($2 / f0) / log(2); print (c < 0 ? -c : c) }' | sort -g |
    awk -v seconds="$2" '{ v[NR] = $1; if ($1 >= 600) octaves++ }
         END { if (NR == 0) { print "0 0 - - 0"; exit }
               m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
               printf "%d %.1f %.4f %.4f %d\n", NR, NR / seconds, m, v[NR], octaves }'
}

printf '%-22s %7s | %-40s | %-40s\n' "tone" "f0" "ours: n  per-s  median  worst  octave" \
  "aubio yinfft: n  per-s  median  worst  octave"
# Seconds of each 3 s tone after the first full window, where answers can come.
heard=$(awk 'BEGIN { print 3 - 4096 / 48000 }')
while read -r file f0; do
  "$bin/bench_tuner_file" "$file" >"$work/ours" 2>/dev/null
  "${aubio[@]}" "$file" 2>/dev/null | awk '$1 >= 4096 / 48000' >"$work/aubio"
  read -r n1 r1 m1 w1 o1 < <(errors "$f0" "$heard" <"$work/ours")
  read -r n2 r2 m2 w2 o2 < <(errors "$f0" "$heard" <"$work/aubio")
  printf '%-22s %7s | %4s %5s %10s %10s %4s | %4s %5s %10s %10s %4s\n' "$(basename "$file" .wav)" "$f0" \
    "$n1" "$r1" "$m1" "$w1" "$o1" "$n2" "$r2" "$m2" "$w2" "$o2"
done <"$work/tones"

# Wall time of a command in milliseconds, best of three.
best_ms() {
  local TIMEFORMAT=%R best=""
  for _ in 1 2 3; do
    local t
    t=$({ time "$@" >/dev/null 2>&1; } 2>&1 | awk '{ printf "%.0f", $1 * 1000 }')
    [ -z "$best" ] || [ "$t" -lt "$best" ] && best=$t
  done
  echo "$best"
}
sox -n -r 48000 -b 32 -e float "$work/short.wav" synth 0.1 sine 220
sox -n -r 48000 -b 32 -e float "$work/long.wav" synth 60 sine 220 gain -6
ours_ms=""
for _ in 1 2 3; do
  t=$("$bin/bench_tuner_file" "$work/long.wav" 2>&1 >/dev/null | awk '/^analysis/ { printf "%.0f", $2 }')
  [ -z "$ours_ms" ] || [ "$t" -lt "$ours_ms" ] && ours_ms=$t
done
aubio_ms=$(($(best_ms "${aubio[@]}" "$work/long.wav") - $(best_ms "${aubio[@]}" "$work/short.wav")))
echo "60 s of input (about 2810 analyses each): ours ${ours_ms} ms, aubio ${aubio_ms} ms"
