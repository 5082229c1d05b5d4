#!/usr/bin/env bash
# From a seek key to the new position's sound: `tolvo-play` playing an MP3
# on the sound device is sent its seek-forward key (10 s), and `mpg123 -R`
# playing the same file its JUMP +10s, each a few seconds into the file. The
# file is quiet for its first 10 s and loud after, so the seek is heard the
# moment loud sound reaches the private PulseAudio null sink's monitor,
# listened to 10 ms at a time. Each is measured RUNS times (default 5);
# prints each run, the medians and their ratio.
#   bench/seek_latency.sh [RUNS] [BUILD_DIR]    (default 5, build/bench)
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
sox -n -r 44100 -c 2 -b 16 "$work/quiet.wav" synth 10 sine 440 gain -30
sox -n -r 44100 -c 2 -b 16 "$work/loud.wav" synth 20 sine 440 gain -3
sox "$work/quiet.wav" "$work/loud.wav" "$work/seek.wav"
lame --quiet -b 192 "$work/seek.wav" "$work/seek.mp3"
rm "$work/quiet.wav" "$work/loud.wav" "$work/seek.wav"

now_ms() { date +%s%3N; }

# Listens from now on and writes the wall-clock milliseconds at which the
# first loud sound arrives to "$work/heard".
cat >"$work/listen.py" <<'PY'
import array, subprocess, sys, time
parec = subprocess.Popen(["parec", "-d", "bench.monitor", "--raw", "--format=s16le", "--channels=1",
                          "--rate=44100", "--latency-msec=10"], stdout=subprocess.PIPE)
while True:
    chunk = parec.stdout.read1(4096)
    if not chunk:
        break
    if any(abs(s) > 8000 for s in array.array("h", chunk[:len(chunk) // 2 * 2])):
        with open(sys.argv[1], "w") as out:
            print(int(time.time() * 1000), file=out)
        break
parec.kill()
PY

median() { tr ' ' '\n' <<<"$1" | sort -n | awk '{ v[NR] = $1 } END { print NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# One run: starts the player ("$1": tolvo or mpg123) reading its commands
# from a FIFO, lets it play the quiet part, sends the seek and prints the
# milliseconds from the seek to the loud sound.
measure() {
  local fifo=$work/commands player listener sent
  rm -f "$fifo" "$work/heard"
  mkfifo "$fifo"
  if [[ $1 == tolvo ]]; then
    # Keys reach tolvo-play from a terminal only: script gives it one.
    TOLVO_AUDIO="$audio" SDL_AUDIODRIVER=pulseaudio script -qefc "'$build/bin/tolvo-play' '$work/seek.mp3'" /dev/null \
      <"$fifo" >/dev/null 2>&1 &
  else
    mpg123 -R -o pulse <"$fifo" >/dev/null 2>&1 &
  fi
  player=$!
  pids+=($player)
  exec 3>"$fifo"
  [[ $1 == mpg123 ]] && echo "LOAD $work/seek.mp3" >&3
  sleep 3
  timeout 10 python3 "$work/listen.py" "$work/heard" &
  listener=$!
  pids+=($listener)
  sleep 1
  if [[ $1 == tolvo ]]; then printf '\033[C' >&3; else echo "JUMP +10s" >&3; fi
  sent=$(now_ms)
  wait "$listener" || true
  if [[ $1 == tolvo ]]; then printf q >&3; else echo QUIT >&3; fi
  exec 3>&-
  wait "$player" || true
  [[ -s $work/heard ]] || { echo "$1: the seek was not heard" >&2; exit 1; }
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
echo "from the seek key (tolvo-play) or JUMP (mpg123 -R) to the new position's sound, ms"
printf '%-10s %-32s median %s\n' tolvo-play "${tolvo_runs[*]}" "$tolvo_median" mpg123 "${mpg123_runs[*]}" "$mpg123_median"
echo "tolvo-play / mpg123 (median): $(awk -v a="$tolvo_median" -v b="$mpg123_median" \
  'BEGIN { if (b > 0) printf "%.2f", a / b; else print "n/a" }')"
