#!/usr/bin/env bash
# CPU used by the whole player while it plays an MP3 with the now-playing
# screen shown, while paused with the window visible, and while playing
# minimised, side by side in the same run with `mpg123 -o pulse` and with
# audacious (its window shown) playing the same file. The sound goes to a
# private PulseAudio null sink, the windows to a private Xvfb server; both
# are started here. CPU is user + system time from /proc over the span, in
# percent of one core.
#   bench/playing_cpu.sh [SECONDS] [BUILD_DIR]    (default 60, build/bench)
# Needs Xvfb, xdotool, pulseaudio, pulseaudio-utils, mpg123, audacious, sox
# and lame (scripts/install-deps.sh --bench).
set -euo pipefail
cd "$(dirname "$0")/.."
span=${1:-60}
build=${2:-build/bench}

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

ticks=$(getconf CLK_TCK)
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
# Percent of one core that `pid` used over the span.
measure() {
  local pid=$1 before after
  before=$(cpu_ticks "$pid")
  sleep "$span"
  after=$(cpu_ticks "$pid")
  awk -v d=$((after - before)) -v t="$ticks" -v s="$span" 'BEGIN { printf "%.3f", d * 100 / t / s }'
}

# tolvo: tap the track, let it settle, then the three spans.
export XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data XDG_STATE_HOME=$work/data \
  XDG_RUNTIME_DIR=$work/runtime XDG_MUSIC_DIR=$work/none TOLVO_VIDEO=sdl TOLVO_AUDIO=sdl SDL_AUDIODRIVER=pulseaudio
"$build/bin/tolvo" "$work/Album" &
tolvo=$!
pids+=($tolvo)
window=$(xdotool search --sync --name '^Tolvo$' | head -1)
sleep 2
# The first row of a 480 x 640 window (logical y 64, pixel 128).
xdotool mousemove --window "$window" 240 128 mousedown 1; sleep 0.15; xdotool mouseup 1
sleep 3
tolvo_playing=$(measure "$tolvo")
xdotool key --window "$window" space
sleep 2
tolvo_paused=$(measure "$tolvo")
xdotool key --window "$window" space
# Xvfb has no window manager to minimise it: the window is unmapped (hidden),
# which the player takes as being sent to the background, as it does a minimise.
xdotool windowunmap "$window"
sleep 2
tolvo_minimised=$(measure "$tolvo")
"$build/bin/tolvo" --send quit
wait "$tolvo" || true

mpg123 -q -o pulse "$file" &
mpg=$!
pids+=($mpg)
sleep 2
mpg123_playing=$(measure "$mpg")
kill "$mpg"

HOME=$work/audacious audacious -p "$file" >/dev/null 2>&1 &
aud=$!
pids+=($aud)
sleep 5
audacious_playing=$(measure "$aud")
kill "$aud"

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "n/a" }'; }
echo "CPU over ${span} s, percent of one core"
printf '%-34s %8s\n' "tolvo playing, now-playing shown" "$tolvo_playing"
printf '%-34s %8s\n' "tolvo paused, window shown" "$tolvo_paused"
printf '%-34s %8s\n' "tolvo playing, minimised" "$tolvo_minimised"
printf '%-34s %8s\n' "mpg123 -o pulse" "$mpg123_playing"
printf '%-34s %8s\n' "audacious, window shown" "$audacious_playing"
echo "tolvo playing / mpg123:    $(ratio "$tolvo_playing" "$mpg123_playing")"
echo "tolvo playing / audacious: $(ratio "$tolvo_playing" "$audacious_playing")"
echo "tolvo paused / audacious:  $(ratio "$tolvo_paused" "$audacious_playing")"
