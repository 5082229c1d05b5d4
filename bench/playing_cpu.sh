#!/usr/bin/env bash
# CPU used by the whole player while it plays an MP3 with the now-playing
# screen shown, while paused with the window visible, and while playing
# minimised, against `mpg123 -o pulse` (remote mode, so it can pause) and
# audacious (its window shown) playing the same file. The sound goes to a
# private PulseAudio null sink, the windows to a private Xvfb server; both
# are started here.
#
# All three players run for the whole benchmark, paused but for one at a
# time: the spans are interleaved in rounds of SLICE seconds each (default 5),
# so a drift of the machine hits every player alike. CPU is user + system
# time from /proc over each player's slices, in percent of one core, with the
# sound server's time over the same slices added (it works for the player
# that plays, and only one does). The ratios are printed with their range
# from the clock-tick resolution; the total of SECONDS per player (default
# 60) should be long enough that the range is narrow.
#   bench/playing_cpu.sh [SECONDS] [BUILD_DIR] [SLICE]    (default 60, build/bench, 5)
# Needs Xvfb, xdotool, pulseaudio, pulseaudio-utils, mpg123, audacious, sox
# and lame (scripts/install-deps.sh --bench).
set -euo pipefail
cd "$(dirname "$0")/.."
span=${1:-60}
build=${2:-build/bench}
audio=${TOLVO_AUDIO:-pulse} # the player's sound backend: pulse, or sdl for SDL's

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOLVO_BENCH=ON -DTOLVO_TESTS=OFF >/dev/null
cmake --build "$build" -j 6 --target tolvo >/dev/null

. bench/desktop_session.sh
mkdir -p "$work/Album"

# One MP3 long enough for every span: music-like noise, 44.1 kHz stereo, 192 kbit/s.
length=$((span * 3 + 30))
sox -R -n -r 44100 -c 2 -b 16 "$work/src.wav" synth "$length" pinknoise synth "$length" sine mix 220-880 gain -12
lame --quiet -b 192 "$work/src.wav" "$work/Album/01 Noise.mp3"
rm "$work/src.wav"
file=$work/Album/01\ Noise.mp3

slice=${3:-5}
rounds=$(((span + slice - 1) / slice))
ticks=$(getconf CLK_TCK)
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
server=$sound_server

# tolvo: the track tapped and paused until its slices.
export XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data XDG_STATE_HOME=$work/data \
  XDG_RUNTIME_DIR=$work/runtime XDG_MUSIC_DIR=$work/none TOLVO_VIDEO=sdl TOLVO_AUDIO="$audio" SDL_AUDIODRIVER=pulseaudio
"$build/bin/tolvo" "$work/Album" &
tolvo=$!
pids+=($tolvo)
window=$(xdotool search --sync --name '^Tolvo$' | head -1)
sleep 2
# The first row of a 480 x 640 window (logical y 64, pixel 128).
xdotool mousemove --window "$window" 240 128 mousedown 1; sleep 0.15; xdotool mouseup 1
sleep 3
xdotool key --window "$window" space

mkfifo "$work/mpg123"
mpg123 -R -o pulse <"$work/mpg123" >/dev/null 2>&1 &
mpg=$!
pids+=($mpg)
exec 3>"$work/mpg123"
echo "LOAD $file" >&3
sleep 2
echo PAUSE >&3

HOME=$work/audacious audacious -p "$file" >/dev/null 2>&1 &
aud=$!
pids+=($aud)
sleep 5
HOME=$work/audacious audacious -t

# What each slice adds up: ticks of the player and of the sound server.
declare -A own server_ticks
for name in tolvo_playing tolvo_paused tolvo_minimised mpg123 audacious; do
  own[$name]=0
  server_ticks[$name]=0
done
# slice NAME PID: counts one slice of the running player PID under NAME.
slice() {
  local name=$1 pid=$2 before server_before
  before=$(cpu_ticks "$pid")
  server_before=$(cpu_ticks "$server")
  sleep "$slice"
  own[$name]=$((own[$name] + $(cpu_ticks "$pid") - before))
  server_ticks[$name]=$((server_ticks[$name] + $(cpu_ticks "$server") - server_before))
}
settle() { sleep 1; } # a resumed player's start is not counted

for _ in $(seq "$rounds"); do
  xdotool key --window "$window" space; settle
  slice tolvo_playing "$tolvo"
  xdotool key --window "$window" space; settle
  slice tolvo_paused "$tolvo"
  # Xvfb has no window manager to minimise it: the window is unmapped
  # (hidden), which the player takes as being sent to the background.
  # An unmapped window takes no keys: play before, pause after.
  xdotool key --window "$window" space; xdotool windowunmap "$window"; settle
  slice tolvo_minimised "$tolvo"
  xdotool windowmap --sync "$window"; xdotool key --window "$window" space
  echo PAUSE >&3; settle
  slice mpg123 "$mpg"
  echo PAUSE >&3
  HOME=$work/audacious audacious -t; settle
  slice audacious "$aud"
  HOME=$work/audacious audacious -t
done
"$build/bin/tolvo" --send quit
echo QUIT >&3
exec 3>&-
wait "$tolvo" || true

seconds=$((rounds * slice))
# Percent of one core over the slices, with the sound server or without.
percent() { awk -v d="$1" -v t="$ticks" -v s="$seconds" 'BEGIN { printf "%.3f", d * 100 / t / s }'; }
total() { echo $((own[$1] + server_ticks[$1])); }
# a / b with the range that one tick either way on each side allows.
ratio() {
  awk -v a="$1" -v b="$2" 'BEGIN {
    if (b <= 1) { print "n/a (too few ticks)"; exit }
    printf "%.2f (%.2f to %.2f)", a / b, (a > 1 ? a - 1 : 0) / (b + 1), (a + 1) / (b - 1) }'
}
echo "CPU over ${seconds} s of ${slice} s slices each, percent of one core (ticks of 1/${ticks} s)"
printf '%-34s %10s %12s %8s\n' "" "player" "+ server" "ticks"
for name in tolvo_playing tolvo_paused tolvo_minimised mpg123 audacious; do
  printf '%-34s %10s %12s %8s\n' "$name" "$(percent "${own[$name]}")" "$(percent "$(total "$name")")" "$(total "$name")"
done
echo "tolvo playing / mpg123, server counted:    $(ratio "$(total tolvo_playing)" "$(total mpg123)")"
echo "tolvo playing / audacious, server counted: $(ratio "$(total tolvo_playing)" "$(total audacious)")"
echo "tolvo paused / audacious (player alone):   $(ratio "${own[tolvo_paused]}" "${own[audacious]}")"
