#!/usr/bin/env bash
# Runs examples/pdf_viewer.js in a real X window on a virtual display and
# uses it as a person would: a click on a link of the table of contents, a
# drag across a line, a double click, a Ctrl+wheel notch. Prints what the
# bundle received and saves the window before and after in OUT_DIR.
# Needs xvfb, xdotool and imagemagick (evidence only; the tests do not).
#   examples/pdf_viewer_x.sh BIN_DIR PDF OUT_DIR
# PDF: /usr/share/doc/libtasn1-doc/libtasn1.pdf (package libtasn1-doc), whose
# page 3 is the table of contents with the page-number link of chapter 1 at (365, 118).
set -euo pipefail
bin=${1:?usage: pdf_viewer_x.sh BIN_DIR PDF OUT_DIR}
pdf=${2:?usage: pdf_viewer_x.sh BIN_DIR PDF OUT_DIR}
out=${3:?usage: pdf_viewer_x.sh BIN_DIR PDF OUT_DIR}
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
qpdf --encrypt user owner 256 -- "$pdf" "$work/locked.pdf"
qpdf --encrypt '' owner 256 --print=none -- "$pdf" "$work/owner.pdf"
cat >"$work/drive.sh" <<DRIVE
#!/usr/bin/env bash
QT_QPA_PLATFORM=xcb "$bin/arbelune-run" "$here/pdf_viewer.js" --option pdf="$pdf" \
  --option locked="$work/locked.pdf" --option password=user --option owner="$work/owner.pdf" \
  --option seconds=10 >"$work/bundle.log" 2>&1 &
sleep 4
import -window root "$out/bundle-window.png"
xdotool mousemove 365 118 click 1
sleep 1
xdotool mousemove 90 100 mousedown 1 mousemove 200 100 mousemove 400 102 mouseup 1
sleep 1
xdotool mousemove 250 400 click --repeat 2 --delay 80 1
sleep 1
xdotool keydown ctrl click 5 keyup ctrl
sleep 1
import -window root "$out/bundle-after-input.png"
wait
DRIVE
chmod +x "$work/drive.sh"
xvfb-run -a -s "-screen 0 1024x768x24" "$work/drive.sh"
# The outline's JSON lines are left out; its first line shows where it starts.
grep -v '^ \|^\]' "$work/bundle.log"
