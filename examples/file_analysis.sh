#!/usr/bin/env bash
# Runs examples/file_analysis.js on files this project did not make, beside
# aubio on the same files:
#  - speech: the channel announcements of alsa-utils (/usr/share/sounds/alsa);
#  - music: tracks of hyperrogue-music (Ogg Vorbis);
#  - soundfont renders: MIDI songs of openttd-openmsx, whose tempo the file
#    states, and single piano and flute notes, played through FluidR3_GM with
#    the fluidsynth command;
#  - files no analysis can use: missing, empty, text;
#  - files cut short: an MP3 of the first music track at 99 % of its bytes,
#    a soundfont-rendered WAV at 60 % (read as far as they decode).
# Packages: alsa-utils hyperrogue-music openttd-openmsx fluidsynth
# fluid-soundfont-gm aubio-tools (files whose package is missing are skipped).
# Then one "renderBackingFmt" of the first music track at rate 0.75, +200
# cents, to MP3, read back with ffprobe.
#   examples/file_analysis.sh BIN_DIR WORK_DIR
set -euo pipefail
bin=${1:?usage: file_analysis.sh BIN_DIR WORK_DIR}
work=${2:?usage: file_analysis.sh BIN_DIR WORK_DIR}
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$work"
sf2=/usr/share/sounds/sf2/FluidR3_GM.sf2
files=()
for f in /usr/share/sounds/alsa/Front_Center.wav /usr/share/sounds/alsa/Rear_Left.wav \
         /usr/share/hyperrogue/music/hr3-crossroads.ogg /usr/share/hyperrogue/music/hr3-desert.ogg; do
  [ -f "$f" ] && files+=("$f")
done

# The first tempo a MIDI file states, in beats per minute.
midi_bpm() {
  python3 -c 'import sys
d = open(sys.argv[1], "rb").read(); i = d.find(b"\xff\x51\x03")
print("%.2f" % (60e6 / int.from_bytes(d[i + 3:i + 6], "big")) if i >= 0 else "-")' "$1"
}

# A one-note MIDI file: program, key, 3 s at 120 bpm.
note_midi() {
  python3 -c 'import sys
prog, key = int(sys.argv[2]), int(sys.argv[3])
track = bytes([0, 0xc0, prog, 0, 0x90, key, 100, 0x96, 0x40, 0x80, key, 0, 0, 0xff, 0x2f, 0])
open(sys.argv[1], "wb").write(b"MThd" + (6).to_bytes(4, "big") + bytes([0, 0, 0, 1, 1, 0xe0]) +
                              b"MTrk" + len(track).to_bytes(4, "big") + track)' "$@"
}

declare -A stated
if command -v fluidsynth >/dev/null && [ -f "$sf2" ]; then
  for song in busy_schedule chuggachugga harp_harmony; do
    mid=/usr/share/games/openttd/baseset/openmsx/$song.mid
    [ -f "$mid" ] || continue
    fluidsynth -ni -q -F "$work/$song.wav" -r 44100 "$sf2" "$mid" >/dev/null 2>&1
    stated[$song.wav]=$(midi_bpm "$mid")
    files+=("$work/$song.wav")
  done
  for note in "piano-a4 0 69" "flute-a4 73 69" "piano-c3 0 48"; do
    set -- $note
    note_midi "$work/$1.mid" "$2" "$3"
    fluidsynth -ni -q -F "$work/$1.wav" -r 44100 "$sf2" "$work/$1.mid" >/dev/null 2>&1
    files+=("$work/$1.wav")
  done
fi
cut_to() {  # FILE SHARE: keeps that share of the file's bytes
  truncate -s "$(awk -v n="$(stat -c %s "$1")" -v s="$2" 'BEGIN { printf "%d", n * s }')" "$1"
}
for f in "${files[@]}"; do
  case $f in *.ogg) ffmpeg -nostdin -v error -y -i "$f" -c:a libmp3lame -b:a 192k "$work/cut.mp3"
                    cut_to "$work/cut.mp3" 0.99; files+=("$work/cut.mp3"); break ;; esac
done
if [ -f "$work/busy_schedule.wav" ]; then
  cp "$work/busy_schedule.wav" "$work/cut.wav" && cut_to "$work/cut.wav" 0.6 && files+=("$work/cut.wav")
fi
: >"$work/empty.wav"
echo "not audio" >"$work/text.wav"
files+=("$work/missing.wav" "$work/empty.wav" "$work/text.wav")

list=$(IFS='|'; echo "${files[*]}")
render_args=()
for f in "${files[@]}"; do
  case $f in *.ogg) render_args=(--option "render_in=$f" --option "render_out=$work/render.mp3" --option rate=0.75
                                 --option cents=200 --option format=mp3); break ;; esac
done
ARBELUNE_AUDIO_BACKEND=null "$bin/arbelune-run" "$here/file_analysis.js" --timeout 600 --option "files=$list" \
  "${render_args[@]}" | tee "$work/ours.txt"
if [ -f "$work/render.mp3" ]; then
  ffprobe -v error -show_entries stream=codec_name,sample_rate,channels,bit_rate:format=duration -of compact \
    "$work/render.mp3"
fi

command -v aubio >/dev/null || { echo "aubio-tools is missing: no side-by-side" >&2; exit 0; }
echo
printf '%-22s | %-24s | %-12s | %-10s | %-26s\n' file "ours: tempo (conf)" "aubio tempo" "stated" "median f0: aubiopitch yinfft"
for f in "${files[@]}"; do
  [ -s "$f" ] || continue
  name=$(basename "$f")
  ours=$(awk -v n="$name" '$1 == n && $2 == "detectTempo" { print ($3 == "null" ? "null" : $4 " (" $6 ")") }' "$work/ours.txt")
  # aubio fails on files it cannot read: that row shows "-" for it.
  theirs=$(aubio tempo "$f" 2>/dev/null | awk '/bpm/ { print $1 }' | head -1 || true)
  f0=$(aubiopitch -p yinfft -i "$f" 2>/dev/null | awk '$2 > 0 { print $2 }' | sort -g |
         awk '{ v[NR] = $1 } END { if (NR) printf "%.2f Hz", v[int((NR + 1) / 2)] }' || true)
  printf '%-22s | %-24s | %-12s | %-10s | %-26s\n' "$name" "$ours" "${theirs:--}" "${stated[$name]:--}" "${f0:--}"
done
