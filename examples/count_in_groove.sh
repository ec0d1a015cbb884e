#!/usr/bin/env bash
# Runs examples/count_in_groove.js on the null device and reads its output:
# every count-in word and drum hit against the 96 bpm grid (30000 frames a
# beat at 48 kHz).
#   examples/count_in_groove.sh BIN_DIR WORK_DIR
set -euo pipefail
bin=${1:?usage: count_in_groove.sh BIN_DIR WORK_DIR}
work=${2:?usage: count_in_groove.sh BIN_DIR WORK_DIR}
here=$(cd "$(dirname "$0")" && pwd)
"$here/fixtures/make-count-in-groove" "$work"
rm -f "$work/out.wav"
ARBELUNE_AUDIO_BACKEND=null ARBELUNE_NULL_OUTPUT="$work/out.wav" \
  "$bin/arbelune-run" "$here/count_in_groove.js" --option "fixtures=$work" --timeout 30

# Four words, then one drum per eighth for two bars: kick, hi-hat, snare, hi-hat.
events=(0 1 2 3)
drums=(kick hihat snare hihat)
for step in $(seq 0 15); do
  events+=("$((4 + step / 2)).$((step % 2 * 5))=$work/${drums[step % 4]}.flac")
done
"$bin/bench_event_onsets" "$work/out.wav" 30000 "${events[@]}"
