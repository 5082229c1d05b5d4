#!/usr/bin/env bash
# Opening an album of 1,000 files in Tolvo (scan, sort, list picture and the
# title thread's rows on screen: bench_screens' BM_OpenAlbum, in its process)
# against the part of that work every player does before it shows a list:
# finding the same music files and sorting their names without case (`find`
# and `sort -f`, timed in the same run). Tolvo reads no tags to open an
# album, so none are read on either side; the ratio is Tolvo's time over the
# listing's.
#   bench/album_open.sh [BUILD_DIR]    (default build/bench)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/bench}
python=/usr/bin/python3

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOLVO_BENCH=ON -DTOLVO_TESTS=OFF >/dev/null
cmake --build "$build" --target bench_screens >/dev/null

folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT

"$python" - "$folder" <<'PY'
import os, sys
from mutagen.id3 import ID3, TIT2, TPE1, TALB, TRCK
folder = sys.argv[1]
audio = bytes([0xFF, 0xFB, 0x90, 0x64]) + bytes(4092)
for i in range(1000):
    disc = os.path.join(folder, f"CD {i // 250 + 1}")
    os.makedirs(disc, exist_ok=True)
    path = os.path.join(disc, f"{i:04d} Příliš žluťoučký kůň {i}.mp3")
    with open(path, "wb") as f:
        f.write(audio)
    tag = ID3()
    for frame in (TIT2(encoding=3, text=f"Title {i}"), TPE1(encoding=3, text=f"Artist {i % 37}"),
                  TALB(encoding=3, text="Album"), TRCK(encoding=3, text=str(i % 20 + 1))):
        tag.add(frame)
    tag.save(path, v2_version=4)
PY

ours_ms=$(TOLVO_ALBUM_FOLDER="$folder" "$build/bin/bench_screens" --benchmark_filter=BM_OpenAlbum \
  --benchmark_format=json --benchmark_min_time=1 2>/dev/null |
  "$python" -c 'import json,sys; b=json.load(sys.stdin)["benchmarks"][0]; print(b["real_time"] if b["time_unit"]=="ms" else b["real_time"]/1e6)')

peer_ms=$("$python" - "$folder" <<'PY'
import subprocess, sys, time
folder = sys.argv[1]
command = f"find '{folder}' -type f -iname '*.mp3' | LC_ALL=C sort -f >/dev/null"
best = None
for _ in range(5):
    start = time.perf_counter()
    subprocess.run(command, shell=True, check=True)
    elapsed = time.perf_counter() - start
    best = elapsed if best is None else min(best, elapsed)
print(best * 1000)
PY
)

"$python" - "$ours_ms" "$peer_ms" <<'PY'
import sys
ours, peer = float(sys.argv[1]), float(sys.argv[2])
print(f"open a 1,000-file album (tolvo):        {ours:8.2f} ms")
print(f"list and sort its files (find | sort -f): {peer:8.2f} ms (best of 5)")
print(f"ratio tolvo / listing:                   {ours / peer:8.2f}")
PY
