#!/usr/bin/env bash
# Frames and CPU of a fling on a real window: `tolvo` on an album of 300
# files in an Xvfb window of 480x640 and of 1080x2340; a finger (XTEST, through
# xdotool) flicks the list up and lets go, and the list coasts to a stop.
#
# Prints, per size, the frames the player composed while the list moved and
# the length of that motion (its own diagnostic line "motion N frames in M
# ms"), the frames a second as a ratio to the display's rate (60: a frame
# every 16 ms), and the CPU share of one core from the flick to the rest.
# Goals: the display's rate; at most 3 % of a core at 480x640.
#   bench/fling_frames.sh [BUILD_DIR]        (default build/bench)
#   TOLVO_BIN=path/to/tolvo bench/fling_frames.sh   measures that binary
# The Xvfb server takes a display number nobody uses.
#
# Needs the Debian packages xvfb, xauth and xdotool.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/bench}

for tool in Xvfb xdotool iconv; do
  command -v "$tool" >/dev/null || { echo "fling_frames.sh: $tool is missing (scripts/install-deps.sh)" >&2; exit 1; }
done
if [[ -n "${TOLVO_BIN:-}" ]]; then
  tolvo=$TOLVO_BIN
else
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOLVO_TESTS=OFF >/dev/null
  cmake --build "$build" --target tolvo -j6 >/dev/null
  tolvo="$build/bin/tolvo"
fi

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

Xvfb -displayfd 3 -screen 0 1200x2400x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
pids+=($!)
for _ in $(seq 50); do [[ -s $work/display ]] && break; sleep 0.1; done
[[ -s $work/display ]] || { echo "fling_frames.sh: Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(tr -d '\n' <"$work/display")"

album="$work/music/Fling"
mkdir -p "$album"
for k in $(seq 1000 1299); do : >"$album/Song $k.mp3"; done
hz=$(getconf CLK_TCK)

fling() { # width height
  local width=$1 height=$2 name="run-$1x$2"
  local home="$work/$name"
  mkdir -p "$home/config/tolvo" "$home/state" "$home/run"
  chmod 700 "$home/run"
  printf '[Software\\Drelm\\Tolvo]\nDebugOn=dword:1\n' >"$home/config/tolvo/settings.ini"
  env -i PATH="$PATH" DISPLAY="$DISPLAY" HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_STATE_HOME="$home/state" \
    XDG_RUNTIME_DIR="$home/run" LANG=C.UTF-8 TOLVO_SCREEN="${width}x${height}" TOLVO_AUDIO=sim \
    TOLVO_MPRIS=none "$tolvo" "$album" >"$home/out.log" 2>&1 &
  local pid=$!
  pids+=("$pid")
  local window=""
  for _ in $(seq 100); do
    window=$(xdotool search --pid "$pid" 2>/dev/null | head -n1 || true)
    [[ -n "$window" ]] && break
    sleep 0.1
  done
  [[ -n "$window" ]] || { echo "$width x $height: no window" >&2; return; }
  # The credit line drifts for its first 20 seconds; the fling is measured
  # on a screen that has come to rest.
  sleep 22
  local log
  log=$(find "$home" -name tolvo.log | head -n1)
  local before_lines
  before_lines=$(iconv -f UTF-16LE -t UTF-8 "$log" 2>/dev/null | grep -c "motion " || true)
  local x=$((width / 2)) y0=$((height * 3 / 4))
  local t0 cpu0
  t0=$(date +%s%N)
  cpu0=$(awk '{print $14 + $15}' "/proc/$pid/stat")
  xdotool mousemove --window "$window" "$x" "$y0" mousedown 1
  for step in 1 2 3 4 5 6 7 8; do
    sleep 0.012
    xdotool mousemove --window "$window" "$x" $((y0 - step * height / 20))
  done
  xdotool mouseup 1
  sleep 3 # the fling coasts and the timer rests
  local cpu1 t1
  cpu1=$(awk '{print $14 + $15}' "/proc/$pid/stat")
  t1=$(date +%s%N)
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  local line
  # The longest run of motion after the flick is the fling.
  line=$(iconv -f UTF-16LE -t UTF-8 "$log" 2>/dev/null | tr -d '\r' | grep "motion " | tail -n +$((before_lines + 1)) |
    awk '{ for (i = 1; i <= NF; ++i) if ($i == "motion") print $(i + 1), $(i + 4) }' | sort -k2 -n | tail -n1)
  local frames=${line%% *} ms=${line##* }
  if [[ -z "$line" || "$ms" -le 0 ]]; then
    echo "$width x $height: no motion logged" >&2
    return
  fi
  awk -v w="$width" -v h="$height" -v f="$frames" -v ms="$ms" -v ticks=$((cpu1 - cpu0)) -v hz="$hz" \
    -v wall=$(((t1 - t0) / 1000000)) 'BEGIN {
      fps = f * 1000 / ms
      printf "%4dx%-5d fling: %3d frames in %4d ms = %5.1f frames/s (%.2f x the display rate of 60)\n", w, h, f, ms, fps, fps / 60
      printf "           CPU from the flick to the rest (%d ms): %.1f %% of a core; during the motion: %.1f %%\n",
        wall, 100 * ticks / hz / (wall / 1000), 100 * ticks / hz / (ms / 1000)
    }'
}

fling 480 640
fling 1080 2340
