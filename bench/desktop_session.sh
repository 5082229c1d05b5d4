# Sourced by the benchmarks that run players on a desktop of their own: a
# temporary folder ($work, removed at exit), a private Xvfb server ($DISPLAY)
# and a private PulseAudio server with a null sink named "bench"
# ($PULSE_SERVER, its process $sound_server). Processes the script starts and adds to `pids` are ended
# at exit too.
work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/pulse" "$work/runtime" "$work/config" "$work/data"
chmod 700 "$work/pulse" "$work/runtime"
# The server takes a display number nobody uses and says which (-displayfd),
# so a run never joins another's display; the sound server's socket is in
# $work, so no other program shares it either.
Xvfb -displayfd 3 -screen 0 640x700x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 50); do [[ -s $work/display ]] && break; sleep 0.1; done
[[ -s $work/display ]] || { echo "desktop_session.sh: Xvfb did not start" >&2; exit 1; }
display=:$(tr -d '\n' <"$work/display")
export DISPLAY=$display
# No session bus for the sound server: without one it would start its own
# (dbus-launch), which outlives the script.
HOME=$work/pulse XDG_RUNTIME_DIR=$work/pulse DBUS_SESSION_BUS_ADDRESS=unix:path=$work/pulse/no-bus pulseaudio -n --daemonize=no --exit-idle-time=-1 --disallow-exit \
  -L "module-null-sink sink_name=bench" -L "module-native-protocol-unix socket=$work/pulse/socket" >/dev/null 2>&1 &
sound_server=$!
pids+=($sound_server)
export PULSE_SERVER=unix:$work/pulse/socket
for _ in $(seq 50); do pactl info >/dev/null 2>&1 && xdotool getmouselocation >/dev/null 2>&1 && break; sleep 0.1; done
