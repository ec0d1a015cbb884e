#!/usr/bin/env bash
# Time to show one page, side by side with pdftoppm (Debian package
# poppler-utils) drawing the same page at the same size: the view fits the
# page to WIDTH pixels, pdftoppm scales it to WIDTH pixels across and writes
# PPM to a RAM-backed folder. Each is run RUNS times as a fresh process; the
# table gives the median. Ours is given three times: the process's wall time
# (Qt start-up, window, open, render, paint), the time from making the view
# to the first complete frame, and to the first frame that shows anything of
# the page. Run it under `taskset -c 0,1` to see two cores.
#   bench/pdf_compare.sh PDF [PAGE] [WIDTH] [RUNS] [BUILD_DIR]
set -euo pipefail
pdf=${1:?usage: pdf_compare.sh PDF [PAGE] [WIDTH] [RUNS] [BUILD_DIR]}
page=${2:-1}
width=${3:-600}
runs=${4:-7}
bin="${5:-build}/bin"
command -v pdftoppm >/dev/null || { echo "pdftoppm is missing: apt-get install poppler-utils" >&2; exit 1; }
work=$(mktemp -d /dev/shm/pdf-compare.XXXXXX)
trap 'rm -rf "$work"' EXIT

now() { date +%s%N; }
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }

for _ in $(seq "$runs"); do
  start=$(now)
  "$bin/bench_pdf_viewer" show "$pdf" "$page" "$width" 2>/dev/null >"$work/shown"
  awk '/shown_ms/ { print $2 }' "$work/shown" >>"$work/ours_view"
  awk '/shown_ms/ { print $4 }' "$work/shown" >>"$work/ours_drawn"
  echo "$(( ($(now) - start) / 1000 ))" >>"$work/ours_wall"
  start=$(now)
  pdftoppm -f "$page" -l "$page" -scale-to-x "$width" -scale-to-y -1 "$pdf" "$work/out"
  echo "$(( ($(now) - start) / 1000 ))" >>"$work/peer_wall"
done
ours_view=$(median <"$work/ours_view")
ours_drawn=$(median <"$work/ours_drawn")
ours_wall=$(awk '{ print $1 / 1000 }' "$work/ours_wall" | median)
peer=$(awk '{ print $1 / 1000 }' "$work/peer_wall" | median)
size=$(head -c 20 "$work"/out*.ppm | sed -n 2p)
printf 'page %s at %s px wide (pdftoppm image %s), median of %s runs\n' "$page" "$width" "$size" "$runs"
printf '%-34s %9s %7s\n' "" "ms" "ratio"
printf '%-34s %9.1f %7.2f\n' "ours, process wall time" "$ours_wall" "$(awk -v a="$ours_wall" -v b="$peer" 'BEGIN { print a / b }')"
printf '%-34s %9.1f %7.2f\n' "ours, view made to page shown" "$ours_view" "$(awk -v a="$ours_view" -v b="$peer" 'BEGIN { print a / b }')"
printf '%-34s %9.1f %7.2f\n' "ours, view made to page drawn on" "$ours_drawn" "$(awk -v a="$ours_drawn" -v b="$peer" 'BEGIN { print a / b }')"
printf '%-34s %9.1f %7.2f\n' "pdftoppm, process wall time" "$peer" 1
