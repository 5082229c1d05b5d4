#!/usr/bin/env bash
# MP3 decoding speed and memory: `tolvo-play --output` against madplay and
# mpg123 on the same files in one run, each writing a WAV file. The files are
# made here at run time with sox and lame: CBR 128 kbit/s, VBR (-V 2), mono
# 22.05 kHz, each 3 minutes, and a 20-minute CBR file.
#
# Prints, per file and decoder, the best wall time of the runs, the speed as
# a ratio to madplay (madplay's time / the decoder's: above 1 is faster) and
# the peak resident memory, also as a ratio to madplay's.
#   bench/mp3_decode.sh [BUILD_DIR] [RUNS]    (default build/bench, 3)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/bench}
runs=${2:-3}
python=/usr/bin/python3

for tool in sox lame madplay mpg123 /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "mp3_decode.sh: $tool is not installed" >&2; exit 1; }
done

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOLVO_TESTS=OFF >/dev/null
cmake --build "$build" --target tolvo-play >/dev/null
player="$build/bin/tolvo-play"

folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT

# Music-like material: a noise bed under a slow sweep and a chord.
make_mp3() { # name seconds rate channels lame-options...
  local name=$1 seconds=$2 rate=$3 channels=$4
  shift 4
  sox -R -n -r "$rate" -c "$channels" -b 16 "$folder/$name.wav" \
    synth "$seconds" pinknoise sine 220-3520 sine 330 gain -10
  lame --quiet "$@" "$folder/$name.wav" "$folder/$name.mp3"
  rm "$folder/$name.wav"
}
echo "making test files in $folder ..." >&2
make_mp3 cbr128 180 44100 2 -b 128
make_mp3 vbr 180 44100 2 -V 2
make_mp3 mono22 180 22050 1 -m m -b 48
make_mp3 long20min 1200 44100 2 -b 128

"$python" - "$folder" "$runs" "$player" <<'PY'
import os, subprocess, sys, time

folder, runs, player = sys.argv[1], int(sys.argv[2]), sys.argv[3]
out = os.path.join(folder, "out.wav")
decoders = [
    ("madplay", lambda f: ["madplay", "-q", "-d", "-o", "wave:" + out, f]),
    ("mpg123", lambda f: ["mpg123", "-q", "-w", out, f]),
    ("tolvo-play", lambda f: [player, "--output", out, f]),
]

rss_file = os.path.join(folder, "rss.txt")

def run(argv):
    """Wall seconds and peak RSS (KiB) of one decoder run. The RSS comes
    from /usr/bin/time, a small C program, so a forking Python's own memory
    does not count."""
    start = time.perf_counter()
    with open(os.devnull, "wb") as devnull:
        code = subprocess.call(["/usr/bin/time", "-f", "%M", "-o", rss_file] + argv,
                               stdout=devnull, stderr=devnull)
    elapsed = time.perf_counter() - start
    if code != 0:
        sys.exit(f"mp3_decode.sh: {' '.join(argv)} failed")
    with open(rss_file) as f:
        return elapsed, int(f.read().split()[-1])

files = ["cbr128", "vbr", "mono22", "long20min"]
print(f"{'file':<10} {'decoder':<11} {'best s':>8} {'speed/madplay':>14} {'peak RSS MiB':>13} {'RSS/madplay':>12}")
totals = {}
for name in files:
    mp3 = os.path.join(folder, name + ".mp3")
    results = {}
    for _ in range(runs):  # interleaved, so drifts of the machine hit all alike
        for decoder, argv in decoders:
            elapsed, rss = run(argv(mp3))
            best, peak = results.get(decoder, (float("inf"), 0))
            results[decoder] = (min(best, elapsed), max(peak, rss))
    base_time, base_rss = results["madplay"]
    for decoder, _ in decoders:
        t, rss = results[decoder]
        totals.setdefault(decoder, 0.0)
        totals[decoder] += t
        print(f"{name:<10} {decoder:<11} {t:8.3f} {base_time / t:14.3f} {rss / 1024:13.1f} {rss / base_rss:12.2f}")
print()
for decoder, _ in decoders:
    print(f"all files  {decoder:<11} {totals[decoder]:8.3f} {totals['madplay'] / totals[decoder]:14.3f}")
PY
