#!/usr/bin/env bash
# From a tap on a track to its sound: the first track of a session, tapped in
# a player started two seconds before on a private Xvfb server, against the
# same MP3 asked of `mpg123 -R -o pulse`, also started two seconds before and
# sent "LOAD file" at a known moment: both programs already run, neither has
# its sound stream yet, and each is told to play. Both play into a private
# PulseAudio null sink whose monitor is listened to 10 ms at a time; the
# latency is the time from the tap (the mouse button let go) or the LOAD to
# the first sound arriving there. The runs alternate between the two, RUNS
# of each (default 5); prints each run, the medians and their ratio. A few
# milliseconds are the MP3 encoder's delay, the same for both.
#   bench/start_latency.sh [RUNS] [BUILD_DIR]    (default 5, build/bench)
# Needs Xvfb, xdotool, pulseaudio, pulseaudio-utils, mpg123, sox, lame and
# python3 (scripts/install-deps.sh --bench).
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-5}
build=${2:-build/bench}
audio=${TOLVO_AUDIO:-pulse} # the player's sound backend: pulse, or sdl for SDL's

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOLVO_BENCH=ON -DTOLVO_TESTS=OFF >/dev/null
cmake --build "$build" -j 6 --target tolvo >/dev/null

. bench/desktop_session.sh
mkdir -p "$work/Tone"
sox -n -r 44100 -c 2 -b 16 "$work/tone.wav" synth 3 sine 440 gain -6
lame --quiet -b 192 "$work/tone.wav" "$work/Tone/01 Tone.mp3"
rm "$work/tone.wav"

now_ms() { date +%s%3N; }

# The monitor's recording leaves out the silence before a stream appears on
# an idle null sink, so its sample count cannot tell the time: this listens
# from now on and writes the wall-clock milliseconds at which the first
# sound arrives to "$work/heard".
cat >"$work/listen.py" <<'PY'
import array, subprocess, sys, time
parec = subprocess.Popen(["parec", "-d", "bench.monitor", "--raw", "--format=s16le", "--channels=1",
                          "--rate=44100", "--latency-msec=10"], stdout=subprocess.PIPE)
while True:
    chunk = parec.stdout.read1(4096)
    if not chunk:
        break
    if any(abs(s) > 500 for s in array.array("h", chunk[:len(chunk) // 2 * 2])):
        with open(sys.argv[1], "w") as out:
            print(int(time.time() * 1000), file=out)
        break
parec.kill()
PY

# Runs "$@" (a tap or a start) while listening; prints the milliseconds from
# its end to the first sound. The listener's short latency reaches the null
# sink only at the end of the block the sink is rendering, and an idle null
# sink renders blocks of up to 2 s: the listener starts well before, so the
# sink renders 10 ms blocks by the time of the tap for either player (with
# 1 s, the first sound waited for the rest of that idle block: 250-1000 ms
# that belonged to neither player).
latency() {
  rm -f "$work/heard"
  timeout 10 python3 "$work/listen.py" "$work/heard" &
  local listener=$! acted
  pids+=($listener)
  sleep 2.5
  "$@"
  acted=$(now_ms)
  wait "$listener" || true
  [[ -s $work/heard ]] || { echo "no sound was heard" >&2; exit 1; }
  echo $(($(cat "$work/heard") - acted))
}

median() { tr ' ' '\n' <<<"$1" | sort -n | awk '{ v[NR] = $1 } END { print NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

export XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data XDG_STATE_HOME=$work/data \
  XDG_RUNTIME_DIR=$work/runtime XDG_MUSIC_DIR=$work/none TOLVO_VIDEO=sdl TOLVO_AUDIO="$audio" SDL_AUDIODRIVER=pulseaudio

# The first row of a 480 x 640 window (logical y 64, pixel 128); the tap
# counts when the button is let go.
tap_first() { xdotool mousemove --window "$window" 240 128 mousedown 1; sleep 0.15; xdotool mouseup 1; }
measure_tolvo() {
  rm -rf "$work/config" "$work/data"
  mkdir -p "$work/config" "$work/data"
  "$build/bin/tolvo" "$work/Tone" &
  tolvo=$!
  pids+=($tolvo)
  window=$(xdotool search --sync --name '^Tolvo$' | head -1)
  sleep 2
  latency tap_first >"$work/ms"
  "$build/bin/tolvo" --send quit
  wait "$tolvo" || true
}

load_tone() { echo "LOAD $work/Tone/01 Tone.mp3" >&3; }
measure_mpg123() {
  rm -f "$work/commands"
  mkfifo "$work/commands"
  mpg123 -R -o pulse <"$work/commands" >/dev/null 2>&1 &
  mpg123=$!
  pids+=($mpg123)
  exec 3>"$work/commands"
  sleep 2
  latency load_tone >"$work/ms"
  echo QUIT >&3
  exec 3>&-
  wait "$mpg123" || true
}

tolvo_runs=()
mpg123_runs=()
for _ in $(seq "$runs"); do # alternating, so drifts of the machine hit both alike
  measure_tolvo
  tolvo_runs+=("$(cat "$work/ms")")
  measure_mpg123
  mpg123_runs+=("$(cat "$work/ms")")
done

tolvo_median=$(median "${tolvo_runs[*]}")
mpg123_median=$(median "${mpg123_runs[*]}")
echo "from the tap (tolvo) or LOAD (mpg123 -R, already running) to the first sound, ms"
printf '%-10s %-32s median %s\n' tolvo "${tolvo_runs[*]}" "$tolvo_median" mpg123 "${mpg123_runs[*]}" "$mpg123_median"
echo "tolvo / mpg123 (median): $(awk -v a="$tolvo_median" -v b="$mpg123_median" \
  'BEGIN { if (b > 0) printf "%.2f", a / b; else print "n/a" }')"
