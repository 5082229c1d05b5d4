#!/usr/bin/env bash
# The silence between two tracks of an album: three 3 s tones played in a row
# by the player (a tap on the first, then it moves on by itself) and by
# `mpg123 -o pulse` given the three files, each recorded from a private
# PulseAudio null sink's monitor; the player's window is on a private Xvfb
# server. Prints the gaps of each and their ratio. The tones are MP3s, so a
# few milliseconds of each gap are the encoder's padding.
#   bench/track_gap.sh [BUILD_DIR]    (default build/bench)
# Needs Xvfb, xdotool, pulseaudio, pulseaudio-utils, mpg123, sox, lame and
# python3 (scripts/install-deps.sh --bench).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/bench}
audio=${TOLVO_AUDIO:-pulse} # the player's sound backend: pulse, or sdl for SDL's

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOLVO_BENCH=ON -DTOLVO_TESTS=OFF >/dev/null
cmake --build "$build" -j 6 --target tolvo >/dev/null

. bench/desktop_session.sh
mkdir -p "$work/Tones"

for i in 1 2 3; do
  sox -n -r 44100 -c 2 -b 16 "$work/tone.wav" synth 3 sine 440 gain -6
  lame --quiet -b 192 "$work/tone.wav" "$work/Tones/0$i Tone.mp3"
done
rm "$work/tone.wav"

# Records the sink while "$@" plays, until the recording is `seconds` long.
record() {
  local out=$1 seconds=$2
  shift 2
  parec -d bench.monitor --file-format=wav "$out" &
  local recorder=$!
  pids+=($recorder)
  "$@"
  sleep "$seconds"
  kill "$recorder"
  wait "$recorder" 2>/dev/null || true
}

# The silent runs (5 ms windows under -36 dB) between the first and the last
# sound of a recording, in milliseconds.
gaps() {
  python3 - "$1" <<'EOF'
import array, sys, wave
w = wave.open(sys.argv[1])
rate = w.getframerate()
left = array.array('h', w.readframes(w.getnframes()))[0::w.getnchannels()]
step = rate // 200
loud = [max(map(abs, left[i:i + step])) > 500 for i in range(0, len(left) - step, step)]
if True not in loud:
    sys.exit("no sound was recorded")
first = loud.index(True)
last = len(loud) - 1 - loud[::-1].index(True)
runs, start = [], None
for k in range(first, last + 1):
    if not loud[k] and start is None:
        start = k
    elif loud[k] and start is not None:
        runs.append((k - start) * 5)
        start = None
print(" ".join(map(str, runs)) if runs else "0")
EOF
}

export XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data XDG_STATE_HOME=$work/data \
  XDG_RUNTIME_DIR=$work/runtime XDG_MUSIC_DIR=$work/none TOLVO_VIDEO=sdl TOLVO_AUDIO="$audio" SDL_AUDIODRIVER=pulseaudio
"$build/bin/tolvo" "$work/Tones" &
tolvo=$!
pids+=($tolvo)
window=$(xdotool search --sync --name '^Tolvo$' | head -1)
sleep 2
# The first row of a 480 x 640 window (logical y 64, pixel 128).
tap_first() { xdotool mousemove --window "$window" 240 128 mousedown 1; sleep 0.15; xdotool mouseup 1; }
record "$work/tolvo.wav" 11 tap_first
"$build/bin/tolvo" --send quit
wait "$tolvo" || true

play_all() { mpg123 -q -o pulse "$work"/Tones/*.mp3 & pids+=($!); }
record "$work/mpg123.wav" 11 play_all

tolvo_gaps=$(gaps "$work/tolvo.wav")
mpg123_gaps=$(gaps "$work/mpg123.wav")
mean() { awk '{ s = 0; for (i = 1; i <= NF; ++i) s += $i; printf "%.0f", NF ? s / NF : 0 }' <<<"$1"; }
echo "silence between tracks, ms (each gap of the three tones)"
printf '%-10s %s\n' tolvo "$tolvo_gaps" mpg123 "$mpg123_gaps"
echo "tolvo / mpg123 (mean gap): $(awk -v a="$(mean "$tolvo_gaps")" -v b="$(mean "$mpg123_gaps")" \
  'BEGIN { if (b > 0) printf "%.2f", a / b; else print "n/a (mpg123 leaves no gap)" }')"
