#!/usr/bin/env bash
# Opus and M4A (AAC, ALAC) decoding CPU: `tolvo-play --output` through the
# plug-ins against `opusdec` (Opus) and `ffmpeg -f wav` (M4A) on the same
# files in one run, each writing a WAV file. The files, 5 minutes of stereo
# 48 kHz each (so that no decoder resamples), are made here at run time with
# sox, opusenc and ffmpeg.
#
# Prints, per file and decoder, the least CPU time (user + system) of the
# runs and the CPU as a ratio to the peer's (the decoder's / the peer's:
# at most 1.1 is the goal).
#   bench/opus_m4a_decode.sh [BUILD_DIR] [RUNS]    (default build/bench, 3)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/bench}
runs=${2:-3}
python=/usr/bin/python3

for tool in sox opusenc opusdec ffmpeg; do
  command -v "$tool" >/dev/null || { echo "opus_m4a_decode.sh: $tool is not installed" >&2; exit 1; }
done

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOLVO_TESTS=OFF >/dev/null
cmake --build "$build" --target tolvo-play tolvo-plugins >/dev/null
player="$build/bin/tolvo-play"

folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT

echo "making test files in $folder ..." >&2
sox -R -n -r 48000 -c 2 -b 16 "$folder/source.wav" synth 300 pinknoise sine 220-3520 sine 330 gain -10
opusenc --quiet --bitrate 128 "$folder/source.wav" "$folder/stereo.opus"
ffmpeg -v error -y -i "$folder/source.wav" -c:a aac -b:a 192k "$folder/aac.m4a"
ffmpeg -v error -y -i "$folder/source.wav" -c:a alac "$folder/alac.m4a"
rm "$folder/source.wav"

"$python" - "$folder" "$runs" "$player" <<'PY'
import os, subprocess, sys

folder, runs, player = sys.argv[1], int(sys.argv[2]), sys.argv[3]
out = os.path.join(folder, "out.wav")
peers = {
    "opusdec": lambda f: ["opusdec", "--quiet", "--rate", "48000", f, out],
    "ffmpeg": lambda f: ["ffmpeg", "-v", "error", "-y", "-threads", "1", "-i", f, "-f", "wav", out],
}
files = [("stereo.opus", "opusdec"), ("aac.m4a", "ffmpeg"), ("alac.m4a", "ffmpeg")]

def cpu(argv):
    """User + system seconds of one run of argv."""
    with open(os.devnull, "wb") as devnull:
        process = subprocess.Popen(argv, stdout=devnull, stderr=devnull)
        _, status, usage = os.wait4(process.pid, 0)
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"opus_m4a_decode.sh: {' '.join(argv)} failed")
    return usage.ru_utime + usage.ru_stime

print(f"{'file':<12} {'decoder':<11} {'CPU s':>8} {'CPU/peer':>9}")
for name, peer in files:
    path = os.path.join(folder, name)
    decoders = [(peer, peers[peer]), ("tolvo-play", lambda f: [player, "--output", out, f])]
    best = {}
    for _ in range(runs):  # interleaved, so drifts of the machine hit both alike
        for decoder, argv in decoders:
            best[decoder] = min(best.get(decoder, float("inf")), cpu(argv(path)))
    for decoder, _ in decoders:
        print(f"{name:<12} {decoder:<11} {best[decoder]:8.3f} {best[decoder] / best[peer]:9.2f}")
PY
