#!/usr/bin/env bash
# Makes the demo album that ships with the player: three short synthesised
# pieces (two MP3, one Ogg Vorbis) with tags, and a cover picture.
#   tools/demo-album/make-demo-album.sh [OUT_DIR]     (default: demo/)
# Needs sox, lame, oggenc, cjpeg and /usr/bin/python3 (scripts/install-deps.sh --test).
set -euo pipefail
export LC_ALL=C.UTF-8 # the tags are passed to lame and oggenc as UTF-8
here=$(cd "$(dirname "$0")" && pwd)
out=${1:-$here/../../demo}
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

artist="Tolvo Ensemble"
album="Demo Album"
year=2026

# piece NAME BPM NOTES... : an arpeggio over a soft pad, one note per beat.
piece() {
  local name=$1 bpm=$2; shift 2
  local beat
  beat=$(awk -v b="$bpm" 'BEGIN { printf "%.4f", 60 / b }')
  local parts=() i=0
  for round in 1 2 3 4; do
    for note in "$@"; do
      sox -q -n -r 44100 -c 2 "$work/$name-$i.wav" synth "$beat" pluck "$note" \
        fade q 0.005 "$beat" 0.08 gain -6
      parts+=("$work/$name-$i.wav")
      i=$((i + 1))
    done
  done
  sox -q "${parts[@]}" "$work/$name-arp.wav"
  local length
  length=$(soxi -D "$work/$name-arp.wav")
  sox -q -n -r 44100 -c 2 "$work/$name-pad.wav" synth "$length" sine "$1" sine "$3" \
    tremolo 0.3 40 fade t 1 "$length" 2 gain -22
  sox -q -m "$work/$name-arp.wav" "$work/$name-pad.wav" -b 16 -e signed-integer "$work/$name.wav" \
    reverb 40 norm -3 fade t 0.05 "$length" 1.5
}

piece morning 132 C4 E4 G4 C5 B4 G4 E4 D4
piece harbour 104 A3 C4 E4 A4 G4 E4 C4 B3
piece evening 88 F3 A3 C4 F4 E4 C4 A3 G3

lame --quiet --preset 128 --tt "Morning Light" --ta "$artist" --tl "$album" --ty $year --tn 1/3 \
  "$work/morning.wav" "$out/01 Morning Light.mp3"
lame --quiet -V 4 --tt "Harbour" --ta "$artist" --tl "$album" --ty $year --tn 2/3 \
  "$work/harbour.wav" "$out/02 Harbour.mp3"
oggenc --quiet -q 3 -t "Evening" -a "$artist" -l "$album" -d $year -N 3 \
  -o "$out/03 Evening.ogg" "$work/evening.wav"

# The cover: a dusk gradient with three rings, drawn as a PPM and encoded as JPEG.
/usr/bin/python3 - "$work/cover.ppm" <<'PY'
import math, sys
size = 300
rows = []
for y in range(size):
    row = bytearray()
    for x in range(size):
        t = y / (size - 1)
        r, g, b = 40 + 170 * t, 60 + 60 * t, 120 - 40 * t
        d = math.hypot(x - size / 2, y - size * 0.55)
        for radius in (50, 85, 120):
            if abs(d - radius) < 3:
                r, g, b = 250, 230, 180
        row += bytes((int(r), int(g), int(b)))
    rows.append(bytes(row))
with open(sys.argv[1], "wb") as f:
    f.write(b"P6 %d %d 255\n" % (size, size))
    f.write(b"".join(rows))
PY
cjpeg -quality 85 -outfile "$out/cover.jpg" "$work/cover.ppm"
echo "demo album written to $out"
