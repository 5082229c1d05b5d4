#!/usr/bin/env bash
# Ogg Vorbis decode CPU: `tolvo-play --output` (Tremor, through the whole
# player) against oggdec (libvorbis) on the same files in the same run, both
# writing the same 16-bit WAV to the same sink. The files are made here: five
# minutes of stereo 44.1 kHz music-like material (a noise bed under a slow
# sweep and a tone, as in the other decode benches) at oggenc's quality 3
# (its default), 5 and 8.
#
# Prints per file the median CPU (user + system) of the rounds, its ratio to
# oggdec's (below 1 costs less; the goal is at most 1.0) and the range of the
# per-round ratios (bench/decode_cpu.py).
#   bench/vorbis_decode.sh [BUILD_DIR] [ROUNDS] [SINK]
# BUILD_DIR defaults to build/bench, ROUNDS to 7; SINK is null (the default:
# /dev/null, so the decoding is what is measured) or file (a WAV file in a
# temporary folder, the disk's page cache counted too).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/bench}
rounds=${2:-7}
sink=${3:-null}

for tool in sox oggenc oggdec; do
  command -v "$tool" >/dev/null || { echo "vorbis_decode.sh: $tool is not installed" >&2; exit 1; }
done

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOLVO_TESTS=OFF >/dev/null
cmake --build "$build" --target tolvo-play >/dev/null
player="$build/bin/tolvo-play"

folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
case "$sink" in
  null) out=/dev/null ;;
  file) out="$folder/out.wav" ;;
  *) echo "vorbis_decode.sh: SINK is null or file" >&2; exit 2 ;;
esac

echo "making test files in $folder ..." >&2
sox -R -n -r 44100 -c 2 -b 16 "$folder/source.wav" synth 300 pinknoise sine 220-3520 sine 330 gain -10
for quality in 3 5 8; do
  oggenc -Q -q "$quality" -o "$folder/q$quality.ogg" "$folder/source.wav"
done
rm "$folder/source.wav"

PYTHONPATH=bench /usr/bin/python3 - "$folder" "$rounds" "$player" "$out" <<'PY'
import os, sys
from decode_cpu import measure

folder, rounds, player, out = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
cases = []
for name in ["q3.ogg", "q5.ogg", "q8.ogg"]:
    path = os.path.join(folder, name)
    cases.append((name, [("oggdec", ["oggdec", "-Q", "-o", out, path]),
                         ("tolvo-play", [player, "--output", out, path])]))
print(f"sink: {out}, {rounds} rounds")
medians = measure(cases, rounds)
ours = sum(m["tolvo-play"] for m in medians.values())
peer = sum(m["oggdec"] for m in medians.values())
print(f"{'all':<14} {'tolvo-play':<12} {ours:7.3f} {ours / peer:7.3f}")
PY
