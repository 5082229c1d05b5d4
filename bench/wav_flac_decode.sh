#!/usr/bin/env bash
# WAV (IMA and MS ADPCM, A-law, 24-bit PCM) and FLAC decoding speed:
# `tolvo-play --output` against `sox` (WAV) and `flac -d` (FLAC) on the same
# files in one run, each writing a WAV file. The files, 5 minutes of stereo
# 44.1 kHz each, are made here at run time with sox and flac.
#
# Prints, per file and decoder, the best wall time of the runs and the speed
# as a ratio to the peer (the peer's time / the decoder's: above 1 is faster).
#   bench/wav_flac_decode.sh [BUILD_DIR] [RUNS]    (default build/bench, 3)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/bench}
runs=${2:-3}
python=/usr/bin/python3

for tool in sox flac; do
  command -v "$tool" >/dev/null || { echo "wav_flac_decode.sh: $tool is not installed" >&2; exit 1; }
done

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOLVO_TESTS=OFF >/dev/null
cmake --build "$build" --target tolvo-play tolvo-flac >/dev/null
player="$build/bin/tolvo-play"

folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT

echo "making test files in $folder ..." >&2
sox -R -n -r 44100 -c 2 -b 16 "$folder/source.wav" synth 300 pinknoise sine 220-3520 sine 330 gain -10
sox -R "$folder/source.wav" -e ima-adpcm "$folder/ima.wav"
sox -R "$folder/source.wav" -e ms-adpcm "$folder/ms.wav"
sox -R "$folder/source.wav" -e a-law "$folder/alaw.wav"
sox -R "$folder/source.wav" -b 24 "$folder/pcm24.wav"
flac -s -f "$folder/source.wav" -o "$folder/stereo16.flac"
sox -R -n -r 48000 -c 2 -b 24 "$folder/source24.wav" synth 300 pinknoise sine 220-3520 sine 330 gain -10
flac -s -f "$folder/source24.wav" -o "$folder/stereo24.flac"
rm "$folder/source.wav" "$folder/source24.wav"

"$python" - "$folder" "$runs" "$player" <<'PY'
import os, subprocess, sys, time

folder, runs, player = sys.argv[1], int(sys.argv[2]), sys.argv[3]
out = os.path.join(folder, "out.wav")
peers = {
    "sox": lambda f: ["sox", "-D", f, "-b", "16", out],
    "flac -d": lambda f: ["flac", "-s", "-d", "-f", f, "-o", out],
}
files = [("ima.wav", "sox"), ("ms.wav", "sox"), ("alaw.wav", "sox"), ("pcm24.wav", "sox"),
         ("stereo16.flac", "flac -d"), ("stereo24.flac", "flac -d")]

def run(argv):
    start = time.perf_counter()
    with open(os.devnull, "wb") as devnull:
        code = subprocess.call(argv, stdout=devnull, stderr=devnull)
    if code != 0:
        sys.exit(f"wav_flac_decode.sh: {' '.join(argv)} failed")
    return time.perf_counter() - start

print(f"{'file':<14} {'decoder':<11} {'best s':>8} {'speed/peer':>11}")
for name, peer in files:
    path = os.path.join(folder, name)
    decoders = [(peer, peers[peer]), ("tolvo-play", lambda f: [player, "--output", out, f])]
    best = {}
    for _ in range(runs):  # interleaved, so drifts of the machine hit both alike
        for decoder, argv in decoders:
            best[decoder] = min(best.get(decoder, float("inf")), run(argv(path)))
    for decoder, _ in decoders:
        print(f"{name:<14} {decoder:<11} {best[decoder]:8.3f} {best[peer] / best[decoder]:11.2f}")
PY
