#!/usr/bin/env bash
# Tags read per second: our ID3 reader against mutagen over the same folder of
# 1,000 tagged files, made here at run time (ID3v2.3 UTF-16, ID3v2.4 UTF-8,
# ID3v1.1 only; every fifth file with a 20 KiB picture). Both read title,
# artist, album and track number (and the year of ID3v1) of every file.
#   bench/tags_read.sh [BUILD_DIR]    (default build/bench)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/bench}
python=/usr/bin/python3

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOLVO_BENCH=ON -DTOLVO_TESTS=OFF >/dev/null
cmake --build "$build" --target bench_tags >/dev/null

folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT

"$python" - "$folder" <<'PY'
import os, sys
from mutagen.id3 import ID3, TIT2, TPE1, TALB, TRCK, APIC
from mutagen.id3._id3v1 import MakeID3v1
folder = sys.argv[1]
audio = bytes([0xFF, 0xFB, 0x90, 0x64]) + bytes(4092)
for i in range(1000):
    path = os.path.join(folder, f"track{i:04d}.mp3")
    with open(path, "wb") as f:
        f.write(audio)
    frames = [TIT2(encoding=3, text=f"Title {i} – Příliš žluťoučký"), TPE1(encoding=3, text=f"Artist {i % 37}"),
              TALB(encoding=3, text=f"Album {i % 91}"), TRCK(encoding=3, text=f"{i % 20 + 1}/20")]
    kind = i % 3
    if kind == 2:
        v1 = {"TIT2": TIT2(encoding=0, text=f"Title {i}"), "TPE1": TPE1(encoding=0, text="Artist"),
              "TALB": TALB(encoding=0, text="Album"), "TRCK": TRCK(encoding=0, text=str(i % 20 + 1))}
        with open(path, "ab") as f:
            f.write(MakeID3v1(v1))
        continue
    tag = ID3()
    for frame in frames:
        if kind == 0:
            frame.encoding = 1
        tag.add(frame)
    if i % 5 == 0:
        tag.add(APIC(encoding=0, mime="image/jpeg", type=3, desc="", data=os.urandom(20480)))
    tag.save(path, v1=0, v2_version=3 if kind == 0 else 4)
PY

ours=$(TOLVO_TAGS_FOLDER="$folder" "$build/bin/bench_tags" --benchmark_format=json --benchmark_min_time=1 2>/dev/null |
  "$python" -c 'import json,sys; print(json.load(sys.stdin)["benchmarks"][0]["items_per_second"])')

peer=$("$python" - "$folder" <<'PY'
import os, sys, time
from mutagen.id3 import ID3, ID3NoHeaderError
folder = sys.argv[1]
paths = [os.path.join(folder, name) for name in sorted(os.listdir(folder))]
def read(path):
    try:
        tag = ID3(path)
    except ID3NoHeaderError:
        return None
    return [str(tag[key]) if key in tag else "" for key in ("TIT2", "TPE1", "TALB", "TRCK", "TDRC")]
read(paths[0])
rounds = 0
start = time.perf_counter()
while True:
    for path in paths:
        read(path)
    rounds += 1
    elapsed = time.perf_counter() - start
    if elapsed >= 2.0:
        break
print(rounds * len(paths) / elapsed)
PY
)

"$python" - "$ours" "$peer" <<'PY'
import sys
ours, peer = float(sys.argv[1]), float(sys.argv[2])
print(f"tags read per second: tolvo {ours:,.0f}  mutagen {peer:,.0f}  ratio {ours / peer:.1f}x")
PY
