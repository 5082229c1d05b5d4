#!/usr/bin/env bash
# From a pause key to silence: `tolvo-play` playing a loud MP3 tone on the
# sound device is sent its pause key (space), and `mpg123 -R` playing the same
# file its PAUSE, each a few seconds into the file. The pause is heard the
# moment the private PulseAudio null sink's monitor, listened to 10 ms at a
# time, carries 10 ms of silence. Each is measured RUNS times (default 5),
# interleaved; prints each run, the medians and their ratio.
#   bench/pause_latency.sh [RUNS] [BUILD_DIR]    (default 5, build/bench)
# Needs pulseaudio, pulseaudio-utils, mpg123, sox, lame, script and python3
# (scripts/install-deps.sh --bench).
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-5}
build=${2:-build/bench}
audio=${TOLVO_AUDIO:-pulse} # the player's sound backend: pulse, or sdl for SDL's

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOLVO_BENCH=ON -DTOLVO_TESTS=OFF >/dev/null
cmake --build "$build" -j 6 --target tolvo-play >/dev/null

. bench/desktop_session.sh
sox -n -r 44100 -c 2 -b 16 "$work/loud.wav" synth 20 sine 440 gain -3
lame --quiet -b 192 "$work/loud.wav" "$work/loud.mp3"
rm "$work/loud.wav"

now_ms() { date +%s%3N; }

# Listens from now on and, once loud sound has arrived, writes the wall-clock
# milliseconds at which the first 10 ms of silence arrive to "$work/heard".
cat >"$work/listen.py" <<'PY'
import array, subprocess, sys, time
parec = subprocess.Popen(["parec", "-d", "bench.monitor", "--raw", "--format=s16le", "--channels=1",
                          "--rate=44100", "--latency-msec=10"], stdout=subprocess.PIPE)
loud = False
while True:
    chunk = parec.stdout.read1(4096)
    if not chunk:
        break
    samples = array.array("h", chunk[:len(chunk) // 2 * 2])
    loud = loud or any(abs(s) > 8000 for s in samples)
    if loud and len(samples) >= 441 and all(abs(s) < 500 for s in samples[-441:]):
        with open(sys.argv[1], "w") as out:
            print(int(time.time() * 1000), file=out)
        break
parec.kill()
PY

median() { tr ' ' '\n' <<<"$1" | sort -n | awk '{ v[NR] = $1 } END { print NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# One run: starts the player ("$1": tolvo or mpg123) reading its commands
# from a FIFO, lets it play, sends the pause and prints the milliseconds from
# the pause to silence.
measure() {
  local fifo=$work/commands player listener sent
  rm -f "$fifo" "$work/heard"
  mkfifo "$fifo"
  parec --latency-msec=10 -d bench.monitor --file-format=wav /work/wt/pulse/build/pa/bench_$1.wav & pids+=($!); sleep 0.3
  if [[ $1 == tolvo ]]; then
    # Keys reach tolvo-play from a terminal only: script gives it one.
    TOLVO_AUDIO="$audio" SDL_AUDIODRIVER=pulseaudio script -qefc "'$build/bin/tolvo-play' '$work/loud.mp3'" /dev/null \
      <"$fifo" >>/work/wt/pulse/build/pa/pb_tolvo.out 2>&1 &
  else
    mpg123 -R -o pulse <"$fifo" >>/work/wt/pulse/build/pa/pb_tolvo.out 2>&1 &
  fi
  player=$!
  pids+=($player)
  exec 3>"$fifo"
  [[ $1 == mpg123 ]] && echo "LOAD $work/loud.mp3" >&3
  sleep 3; pactl list sink-inputs > /work/wt/pulse/build/pa/si_$1.txt
  timeout 10 python3 "$work/listen.py" "$work/heard" &
  listener=$!
  pids+=($listener)
  sleep 1
  if [[ $1 == tolvo ]]; then printf ' ' >&3; else echo PAUSE >&3; fi
  sent=$(now_ms)
  wait "$listener" || true
  if [[ $1 == tolvo ]]; then printf q >&3; else echo QUIT >&3; fi
  exec 3>&-
  wait "$player" || true
  [[ -s $work/heard ]] || { echo "$1: the pause was not heard" >&2; exit 1; }
  echo $(($(cat "$work/heard") - sent))
}

tolvo_runs=()
mpg123_runs=()
for _ in $(seq "$runs"); do # interleaved, so drifts of the machine hit both alike
  tolvo_runs+=("$(measure tolvo)")
  mpg123_runs+=("$(measure mpg123)")
done

tolvo_median=$(median "${tolvo_runs[*]}")
mpg123_median=$(median "${mpg123_runs[*]}")
echo "from the pause key (tolvo-play) or PAUSE (mpg123 -R) to silence, ms"
printf '%-10s %-32s median %s\n' tolvo-play "${tolvo_runs[*]}" "$tolvo_median" mpg123 "${mpg123_runs[*]}" "$mpg123_median"
echo "tolvo-play / mpg123 (median): $(awk -v a="$tolvo_median" -v b="$mpg123_median" \
  'BEGIN { if (b > 0) printf "%.2f", a / b; else print "n/a" }')"
