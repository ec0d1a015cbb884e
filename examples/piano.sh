#!/usr/bin/env bash
# Runs examples/piano.js on the null device and reads its output: the two
# comped chords against the click grid (100 bpm: 28800 frames a beat at
# 48 kHz; clicks on beats 1-3 of each bar, the chords on beats 4 and 8), and the A4
# pitch change of "pianoSetTuning" 415 (expected -101.3 cents).
#   examples/piano.sh BIN_DIR WORK_DIR
set -euo pipefail
bin=${1:?usage: piano.sh BIN_DIR WORK_DIR}
work=${2:?usage: piano.sh BIN_DIR WORK_DIR}
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$work"
rm -f "$work/piano.wav"
ARBELUNE_AUDIO_BACKEND=null ARBELUNE_NULL_OUTPUT="$work/piano.wav" \
  "$bin/arbelune-run" "$here/piano.js" --timeout 40
# The first sound after the free chord's silence is the click of beat 1.
"$bin/bench_event_onsets" "$work/piano.wav" 28800 --after-gap 0.3 $(seq 1 11)
# The chords' own attack, to take from their onsets: what is left is how
# long after its beat the note-on came.
"$bin/bench_piano_attack" /usr/share/sounds/sf2/FluidR3_GM.sf2 48 55 64 / 53 60 69
"$bin/bench_pitch_ratio" "$work/piano.wav" 370 480
