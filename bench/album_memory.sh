#!/usr/bin/env bash
# Peak memory of the player with an album of 10,000 files on a 480 x 640
# screen: the real program on the memory display, started on the album,
# left to draw its titles, then asked to quit. Prints the peak resident size
# and, for scale, what one full-height list picture of that album would take.
#   bench/album_memory.sh [BUILD_DIR]    (default build/bench)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/bench}
python=/usr/bin/python3

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOLVO_BENCH=ON -DTOLVO_TESTS=OFF >/dev/null
cmake --build "$build" --target tolvo >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/album" "$work/config" "$work/state" "$work/runtime"
chmod 700 "$work/runtime"
"$python" - "$work/album" <<'PY'
import os, sys
for i in range(10000):
    open(os.path.join(sys.argv[1], f"{i:05d} Večerní píseň pro dlouhou cestu domů.mp3"), "wb").close()
PY

"$python" - "$build/bin/tolvo" "$work" <<'PY'
import os, resource, subprocess, sys, time
tolvo, work = sys.argv[1], sys.argv[2]
env = dict(os.environ, TOLVO_VIDEO="memory", TOLVO_SCREEN="480x640", TOLVO_AUDIO="sim",
           XDG_CONFIG_HOME=f"{work}/config", XDG_STATE_HOME=f"{work}/state", XDG_RUNTIME_DIR=f"{work}/runtime")
player = subprocess.Popen([tolvo, f"{work}/album"], env=env)
socket = f"{work}/runtime/tolvo/ctl"
for _ in range(3000):
    if os.path.exists(socket):
        break
    time.sleep(0.01)
time.sleep(2)  # frames and the title pass
subprocess.run([tolvo, "--send", "quit"], env=env, check=True)
player.wait(timeout=60)
peak_mb = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss / 1024
full_mb = 480 * (10000 * 56 + 2 * 640) * 2 / (1024 * 1024)
print(f"peak resident size with 10,000 files at 480x640: {peak_mb:7.1f} MB (goal: under 60)")
print(f"one full-height album picture would take:        {full_mb:7.1f} MB")
PY
