#!/usr/bin/env bash
# MP3 and MP2 decoding cost: `tolvo-play --output` against `mpg123 -w` (and
# madplay) on the same files in one run, each writing a WAV file. The files
# are made here at run time with sox, lame and twolame: CBR 128 kbit/s, VBR
# (-V 2), MPEG-2 at 22.05 kHz, mono 22.05 kHz, layer II at 192 kbit/s, each
# 10 minutes.
#
# Prints, per file and decoder, the least CPU time (user + system) of the
# runs, that CPU as a ratio to mpg123's (below 1 costs less; the goal is at
# most 1.05) and the peak resident memory.
#   bench/mp3_decode.sh [BUILD_DIR] [RUNS]    (default build/bench, 5)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/bench}
runs=${2:-5}
python=/usr/bin/python3

for tool in sox lame twolame madplay mpg123 /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "mp3_decode.sh: $tool is not installed" >&2; exit 1; }
done

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOLVO_TESTS=OFF >/dev/null
cmake --build "$build" --target tolvo-play >/dev/null
player="$build/bin/tolvo-play"

folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT

# Music-like material: a noise bed under a slow sweep and a chord.
make_source() { # name seconds rate channels
  sox -R -n -r "$3" -c "$4" -b 16 "$folder/$1.wav" synth "$2" pinknoise sine 220-3520 sine 330 gain -10
}
make_mp3() { # name seconds rate channels lame-options...
  local name=$1
  make_source "$name" "$2" "$3" "$4"
  shift 4
  lame --quiet "$@" "$folder/$name.wav" "$folder/$name.mp3"
  rm "$folder/$name.wav"
}
echo "making test files in $folder ..." >&2
make_mp3 cbr128 600 44100 2 -b 128
make_mp3 vbr 600 44100 2 -V 2
make_mp3 mpeg2 600 22050 2 -b 64
make_mp3 mono22 600 22050 1 -m m -b 48
make_source layer2 600 44100 2
twolame --quiet -b 192 "$folder/layer2.wav" "$folder/layer2.mp3"
rm "$folder/layer2.wav"

"$python" - "$folder" "$runs" "$player" <<'PY'
import os, subprocess, sys

folder, runs, player = sys.argv[1], int(sys.argv[2]), sys.argv[3]
out = os.path.join(folder, "out.wav")
decoders = [
    ("mpg123 -w", lambda f: ["mpg123", "-q", "-w", out, f]),
    ("madplay", lambda f: ["madplay", "-q", "-o", "wave:" + out, f]),
    ("tolvo-play", lambda f: [player, "--output", out, f]),
]

rss_file = os.path.join(folder, "rss.txt")

def run(argv):
    """CPU seconds (user + system, from the kernel's accounting in
    microseconds) and peak RSS (KiB) of one decoder run. The RSS comes from
    /usr/bin/time, a small C program, so that the forking Python's own
    memory does not count."""
    with open(os.devnull, "wb") as devnull:
        child = subprocess.Popen(["/usr/bin/time", "-f", "%M", "-o", rss_file] + argv,
                                 stdout=devnull, stderr=devnull)
        _, status, usage = os.wait4(child.pid, 0)
    if status != 0:
        sys.exit(f"mp3_decode.sh: {' '.join(argv)} failed")
    with open(rss_file) as f:
        return usage.ru_utime + usage.ru_stime, int(f.read().split()[-1])

files = ["cbr128", "vbr", "mpeg2", "mono22", "layer2"]
print(f"{'file':<8} {'decoder':<11} {'CPU s':>7} {'CPU/mpg123':>11} {'peak RSS MiB':>13}")
totals = {}
for name in files:
    path = os.path.join(folder, name + ".mp3")
    results = {}
    for _ in range(runs):  # interleaved, so drifts of the machine hit all alike
        for decoder, argv in decoders:
            cpu, rss = run(argv(path))
            best, peak = results.get(decoder, (float("inf"), 0))
            results[decoder] = (min(best, cpu), max(peak, rss))
    base = results["mpg123 -w"][0]
    for decoder, _ in decoders:
        cpu, rss = results[decoder]
        totals[decoder] = totals.get(decoder, 0.0) + cpu
        print(f"{name:<8} {decoder:<11} {cpu:7.3f} {cpu / base:11.3f} {rss / 1024:13.1f}")
print()
for decoder, _ in decoders:
    print(f"all      {decoder:<11} {totals[decoder]:7.3f} {totals[decoder] / totals['mpg123 -w']:11.3f}")
PY
