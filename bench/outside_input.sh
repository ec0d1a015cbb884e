#!/usr/bin/env bash
# Time and peak memory of a host given what another program or JavaScript may
# hand it: the user defaults as a FIFO, a folder, a zero device or a million
# nested arrays at start-up (both hosts), and three arguments far larger than
# any use (a sparse part list of 2^24 holes, 2^24 accents, a single-page view
# of 40000 x 40000 points, beside the viewer at the same frame). Each run is a
# fresh process, sampled for its peak resident memory and ended after LIMIT
# seconds (status "killed").
#   bench/outside_input.sh [BUILD_DIR] [LIMIT]
set -euo pipefail
bin="$(cd "${1:-build}" && pwd)/bin"
limit=${2:-20}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d /tmp/outside-input.XXXXXX)
trap 'rm -rf "$work"' EXIT

# A one-page letter-size PDF.
python3 -B -c 'import sys; sys.path.insert(0, sys.argv[1]); from make_pdf_pages import write_pdf
write_pdf(sys.argv[2], [(612, 792, b"0 g 72 700 216 24 re f", ())])' "$here" "$work/page.pdf"

# run LABEL CMD...: seconds, exit status and peak resident memory of CMD.
run() {
  local label=$1 start peak=0 hwm status
  shift
  start=$(date +%s%N)
  env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=offscreen ARBELUNE_AUDIO_BACKEND=null \
    DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/bus "$@" >"$work/out" 2>&1 &
  local pid=$!
  while kill -0 "$pid" 2>/dev/null; do
    hwm=$(awk '/^VmHWM:/ { print $2 }' "/proc/$pid/status" 2>/dev/null || true)
    [ -n "$hwm" ] && [ "$hwm" -gt "$peak" ] && peak=$hwm
    if [ $(( ($(date +%s%N) - start) / 1000000000 )) -ge "$limit" ]; then kill -9 "$pid" 2>/dev/null || true; fi
    sleep 0.02
  done
  status=0
  wait "$pid" 2>/dev/null || status=$?
  case $status in
    137) status=killed ;;
    139) status=SIGSEGV ;;
  esac
  printf '%-44s %8.2f %8s %8d  %s\n' "$label" "$(( $(date +%s%N) - start ))e-9" "$status" $((peak / 1024)) \
    "$(grep -m1 -E '^started$|: (accepted|refused) in' "$work/out" | cut -c1-60 || true)"
}

printf '%-44s %8s %8s %8s  %s\n' "" seconds status "peak MB" "JavaScript saw"
for kind in fifo folder device nested; do
  for host in arbelune arbelune-run; do
    config=$work/config-$kind-$host
    mkdir -p "$config/arbelune"
    file=$config/arbelune/user-defaults.json
    case $kind in
      fifo) mkfifo "$file" ;;
      folder) mkdir "$file" ;;
      device) mknod "$file" c 1 5 2>/dev/null || { echo "$host, user defaults a zero device: mknod refused"; continue; } ;;
      nested) { printf '{"zv.metronome.pendingCommand": '; head -c 1000000 /dev/zero | tr '\0' '['
                head -c 1000000 /dev/zero | tr '\0' ']'; printf '}'; } >"$file" ;;
    esac
    if [ "$host" = arbelune ]; then args=(--bundle "$here/outside_input.js"); else args=("$here/outside_input.js"); fi
    run "$host, user defaults a $kind" env XDG_CONFIG_HOME="$config" "$bin/$host" "${args[@]}"
  done
done
for c in parts accents pageView viewer; do
  run "arbelune-run, $c" env XDG_CONFIG_HOME="$work/config" "$bin/arbelune-run" "$here/outside_input.js" \
    --option case=$c --option pdf="$work/page.pdf"
done
