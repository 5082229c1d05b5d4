#!/usr/bin/env bash
# WAV (IMA and MS ADPCM, A-law, 24-bit PCM) and FLAC decode CPU:
# `tolvo-play --output` against `sox` (WAV) and `flac -d` (FLAC) on the same
# files in the same run, each writing the same 16-bit WAV to the same sink.
# The files, 20 minutes of stereo music-like material each (44.1 kHz, the
# 24-bit FLAC 48 kHz), are made here with sox and flac: these decoders are
# fast, and shorter files would leave the ratio to the programs' start.
#
# Prints per file the median CPU (user + system) of the rounds, its ratio to
# the peer's (below 1 costs less; the goal is at most 1.0) and the range of
# the per-round ratios (bench/decode_cpu.py).
#   bench/wav_flac_decode.sh [BUILD_DIR] [ROUNDS] [SINK]
# BUILD_DIR defaults to build/bench, ROUNDS to 7; SINK is null (the default:
# /dev/null, so the decoding is what is measured) or file (a WAV file in a
# temporary folder, the disk's page cache counted too).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/bench}
rounds=${2:-7}
sink=${3:-null}

for tool in sox flac; do
  command -v "$tool" >/dev/null || { echo "wav_flac_decode.sh: $tool is not installed" >&2; exit 1; }
done

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOLVO_TESTS=OFF >/dev/null
cmake --build "$build" --target tolvo-play tolvo-flac >/dev/null
player="$build/bin/tolvo-play"

folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
case "$sink" in
  null) out=/dev/null ;;
  file) out="$folder/out.wav" ;;
  *) echo "wav_flac_decode.sh: SINK is null or file" >&2; exit 2 ;;
esac

echo "making test files in $folder ..." >&2
sox -R -n -r 44100 -c 2 -b 16 "$folder/source.wav" synth 1200 pinknoise sine 220-3520 sine 330 gain -10
sox -R "$folder/source.wav" -e ima-adpcm "$folder/ima.wav"
sox -R "$folder/source.wav" -e ms-adpcm "$folder/ms.wav"
sox -R "$folder/source.wav" -e a-law "$folder/alaw.wav"
sox -R "$folder/source.wav" -b 24 "$folder/pcm24.wav"
flac -s -f "$folder/source.wav" -o "$folder/stereo16.flac"
sox -R -n -r 48000 -c 2 -b 24 "$folder/source24.wav" synth 1200 pinknoise sine 220-3520 sine 330 gain -10
flac -s -f "$folder/source24.wav" -o "$folder/stereo24.flac"
rm "$folder/source.wav" "$folder/source24.wav"

PYTHONPATH=bench /usr/bin/python3 - "$folder" "$rounds" "$player" "$out" <<'PY'
import os, sys
from decode_cpu import measure

folder, rounds, player, out = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
peers = {
    "sox": lambda f: ["sox", "-D", f, "-b", "16", "-t", "wav", out],
    "flac -d": lambda f: ["flac", "-s", "-d", "-f", f, "-o", out],
}
files = [("ima.wav", "sox"), ("ms.wav", "sox"), ("alaw.wav", "sox"), ("pcm24.wav", "sox"),
         ("stereo16.flac", "flac -d"), ("stereo24.flac", "flac -d")]
cases = []
for name, peer in files:
    path = os.path.join(folder, name)
    cases.append((name, [(peer, peers[peer](path)), ("tolvo-play", [player, "--output", out, path])]))
print(f"sink: {out}, {rounds} rounds")
measure(cases, rounds)
PY
