#!/usr/bin/env bash
# Posts every remote command name from another process, with `gdbus emit`,
# to examples/remote_commands.js running on the null device, and reads what
# the metronome played: each gap between two clicks must be one beat of the
# tempo in force, tempo by tempo in the order of the nudges (a double click
# or a dropped one shows as a gap that is none of them).
#   examples/remote_commands.sh BIN_DIR WORK_DIR
# Uses the private bus of scripts/test-services.sh when it runs, else starts
# one of its own.
set -euo pipefail
bin=${1:?usage: remote_commands.sh BIN_DIR WORK_DIR}
work=${2:?usage: remote_commands.sh BIN_DIR WORK_DIR}
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$work/config"
rm -f "$work/out.wav" "$work/run.log"

pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done' EXIT
bus=${ARBELUNE_TEST_DBUS_ADDRESS:-}
if [ -z "$bus" ]; then
  out=$(dbus-daemon --session --fork --nosyslog --print-address=1 --print-pid=1 --address="unix:path=$work/bus")
  bus=$(sed -n 1p <<<"$out")
  pids+=("$(sed -n 2p <<<"$out")")
fi
export DBUS_SESSION_BUS_ADDRESS=$bus

ARBELUNE_AUDIO_BACKEND=null ARBELUNE_NULL_OUTPUT="$work/out.wav" XDG_CONFIG_HOME="$work/config" \
  "$bin/arbelune-run" "$here/remote_commands.js" --timeout 60 >>"$work/run.log" 2>&1 &
run=$!
pids+=("$run")
for _ in $(seq 100); do grep -q '^ready' "$work/run.log" && break; sleep 0.1; done
sleep 0.5  # the observers register on the main queue, beside the bundle's start

post() {
  echo "post $1" >>"$work/run.log"
  gdbus emit --session --object-path /com/harbenlode/arbelune \
    --signal com.harbenlode.arbelune.Notify.Posted "$1" >/dev/null
  sleep "$2"
}
m=com.harbenlode.arbelune.metronome
post "$m.toggle" 1.3
post "$m.bpm.plus1" 1.1
post "$m.bpm.plus5" 1.1
post "$m.bpm.minus1" 1.1
post "$m.bpm.minus5" 1.1
post "$m.bpm.fortissimo" 0.5  # not one of the names: nothing happens
post "$m.toggle" 0.5
for ui in settings section.Home section.Tuner section.Scores section.Recording section.Projects \
    section.Journal section.Piano section.Stats; do
  post "com.harbenlode.arbelune.ui.$ui" 0.1
done
status=0
wait "$run" || status=$?
cat "$work/run.log"
[ "$status" -eq 0 ] || { echo "the bundle ended with $status"; exit 1; }

# 120, 121, 126, 125, 120 bpm: beats of 24000, 23801.65, 22857.14, 23040, 24000 frames.
"$bin/bench_onset_grid" "$work/out.wav" 126 0.05 --onsets | awk '
  BEGIN { n = split("120 121 126 125 120", bpm, " "); k = 1; bad = 0 }
  NR > 1 {
    gap = $1 - prev
    while (k <= n && (gap - 2880000 / bpm[k] > 1 || 2880000 / bpm[k] - gap > 1)) k++
    if (k > n) { printf "click %d: a gap of %d frames is no beat of the tempos left\n", NR, gap; bad = 1; exit }
    printf "click %d at frame %d: gap %d = one beat at %d bpm\n", NR, $1, gap, bpm[k]
  }
  { prev = $1 }
  END { if (bad || NR < 12) { if (NR < 12) print "only " NR " clicks"; exit 1 } }'
