#!/usr/bin/env bash
# Plays the demo album by mouse on the real backends: the built player in an
# SDL2 window on a private Xvfb server, driven by xdotool as a user would
# (tap a track, flip to the list, fling it, tap another track, forward,
# backward, flip back, the overlay's shuffle and repeat switches, drag the
# volume knob, back, Quit, OK), its sound played through SDL2 into a private
# PulseAudio null sink whose monitor is recorded. Then checks what the session
# left: the exit status, audio in the recording and the settings the
# gestures stored.
#   scripts/sdl-session.sh [BUILD_DIR]      (default build/debug)
# Needs Xvfb, xdotool, pulseaudio, pulseaudio-utils and sox
# (scripts/install-deps.sh --bench).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/debug}
tolvo=$build/bin/tolvo
[[ -x $tolvo ]] || { echo "sdl-session: build the player first ($tolvo)" >&2; exit 2; }

work=$(mktemp -d)
xvfb_pid=
tolvo_pid=
pulse_pid=
record_pid=
cleanup() {
  for pid in $tolvo_pid $record_pid $pulse_pid $xvfb_pid; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

display=:$((200 + RANDOM % 500))
Xvfb "$display" -screen 0 640x480x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 50); do xdotool -v >/dev/null 2>&1 && DISPLAY=$display xdotool getmouselocation >/dev/null 2>&1 && break; sleep 0.1; done

mkdir -p "$work/config" "$work/data" "$work/runtime" "$work/music" "$work/pulse"
chmod 700 "$work/runtime" "$work/pulse"
HOME=$work/pulse XDG_RUNTIME_DIR=$work/pulse pulseaudio -n --daemonize=no --exit-idle-time=-1 --disallow-exit \
  -L "module-null-sink sink_name=session" -L "module-native-protocol-unix socket=$work/pulse/socket" \
  >/dev/null 2>&1 &
pulse_pid=$!
export PULSE_SERVER=unix:$work/pulse/socket
for _ in $(seq 50); do pactl info >/dev/null 2>&1 && break; sleep 0.1; done
parec -d session.monitor --file-format=wav "$work/out.wav" &
record_pid=$!
cp -r "$build/bin/demo" "$work/music/Demo"
export DISPLAY=$display XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data XDG_STATE_HOME=$work/data \
  XDG_RUNTIME_DIR=$work/runtime XDG_MUSIC_DIR=$work/none TOLVO_VIDEO=sdl TOLVO_SCREEN=240x320 \
  TOLVO_AUDIO=sdl SDL_AUDIODRIVER=pulseaudio
"$tolvo" "$work/music/Demo" &
tolvo_pid=$!
window=$(xdotool search --sync --name '^Tolvo$' | head -1)
sleep 1

# The gestures, in the window's pixels (a 240 x 320 screen: logical units).
tap() { xdotool mousemove --window "$window" "$1" "$2" mousedown 1; sleep 0.15; xdotool mouseup 1; sleep "${3:-0.8}"; }
drag() { # x y0 y1 step-pause
  xdotool mousemove --window "$window" "$1" "$2" mousedown 1
  local y=$2 step=$(( $3 > $2 ? 10 : -10 ))
  while (( (step > 0 && y < $3) || (step < 0 && y > $3) )); do
    y=$((y + step)); xdotool mousemove --window "$window" "$1" "$y"; sleep "$4"
  done
  xdotool mouseup 1; sleep 0.8
}
tap 120 64 1.5        # the first track: it plays, the now-playing screen slides in
tap 220 25 1.5        # the list face
drag 120 200 90 0.01  # a fling of the list
tap 120 145           # the third track
tap 185 292           # forward
tap 55 292            # backward
tap 220 25 1.5        # back to the cover face
tap 120 150           # the overlay
tap 230 80            # shuffle on
tap 10 80             # repeat on
xdotool mousemove --window "$window" 168 310 mousedown 1   # the volume knob, to the right end
for x in $(seq 170 10 235); do xdotool mousemove --window "$window" "$x" 310; sleep 0.02; done
xdotool mouseup 1; sleep 0.5
tap 15 25 1.5         # back to the album
tap 172 286           # Quit
tap 40 286 2          # OK

status=0
for _ in $(seq 100); do kill -0 "$tolvo_pid" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$tolvo_pid" 2>/dev/null; then echo "FAIL: the player did not quit through the dialog"; status=1; fi
wait "$tolvo_pid" || { echo "FAIL: exit status $?"; status=1; }
tolvo_pid=

kill "$record_pid" 2>/dev/null || true
wait "$record_pid" 2>/dev/null || true
record_pid=
settings=$work/config/tolvo/settings.ini
check() {
  if grep -q "$1" "$settings" 2>/dev/null; then echo "ok: $2"; else echo "FAIL: $2 ($1 not in $settings)"; status=1; fi
}
check '^MusicVolume=dword:255' "the volume knob dragged to the end"
check '^PlayShuffle=dword:1' "shuffle switched on"
check '^RepeatAlbum=dword:1' "repeat switched on"
check '^LastFolder=sz:.*Demo' "the album stored as the last folder"
bytes=$(stat -c %s "$work/out.wav" 2>/dev/null || echo 0)
loud=$(sox "$work/out.wav" -n stat 2>&1 | awk '/Maximum amplitude/ { print ($3 > 0.05) }' || echo 0)
if (( bytes > 176400 )) && [[ $loud == 1 ]]; then echo "ok: $bytes bytes of audio reached the sound device"
else echo "FAIL: audio written: $bytes bytes"; status=1; fi
exit $status
