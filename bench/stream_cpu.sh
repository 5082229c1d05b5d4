#!/usr/bin/env bash
# CPU per hour of internet radio: `tolvo-play URL` against mpg123 listening
# to the same 128 kbit/s MP3 station at the same time, in two ways in one
# run: into a WAV file (tolvo-play's --output, mpg123's -w), where neither
# pays for a sound server, and on the sound device (a private PulseAudio
# server with a null sink, started here: tolvo-play on the backend TOLVO_AUDIO
# names, the sound server's by default, mpg123 -o
# pulse). The station is a local Icecast server fed by ezstream (both
# started here on 127.0.0.1 with passwords made for the run) looping a
# music-like file made with sox and lame.
#
# Prints each player's CPU time (time on a processor) over the listening time,
# scaled to one hour, and tolvo-play's as a ratio to mpg123's (below 1 is
# cheaper), for each way; and how often each player's threads woke up.
#   bench/stream_cpu.sh [BUILD_DIR] [SECONDS]    (default build/bench, 120)
# Needs sox, lame, mpg123, icecast2, ezstream, pulseaudio and pactl
# (scripts/install-deps.sh --bench).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/bench}
audio=${TOLVO_AUDIO:-pulse} # the player's sound backend: pulse, or sdl for SDL's
seconds=${2:-120}

for tool in sox lame mpg123 icecast2 ezstream pulseaudio pactl; do
  command -v "$tool" >/dev/null || { echo "stream_cpu.sh: $tool is not installed" >&2; exit 1; }
done

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOLVO_TESTS=OFF >/dev/null
cmake --build "$build" -j 6 --target tolvo-play tolvo-net >/dev/null
player="$build/bin/tolvo-play"

folder=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$folder"
}
trap cleanup EXIT

secret() { head -c 18 /dev/urandom | base64 | tr -dc 'a-zA-Z0-9'; }
source_password=$(secret)
admin_password=$(secret)
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')

echo "making the station's music in $folder ..." >&2
sox -R -n -r 44100 -c 2 -b 16 "$folder/music.wav" synth 60 pinknoise sine 220-3520 sine 330 gain -10
lame --quiet -b 128 "$folder/music.wav" "$folder/music.mp3"
echo "$folder/music.mp3" > "$folder/station.m3u"

owner=""
[[ $(id -u) -eq 0 ]] && owner="<changeowner><user>nobody</user><group>nogroup</group></changeowner>"
cat > "$folder/icecast.xml" <<XML
<icecast><location>bench</location><admin>bench@localhost</admin>
<limits><clients>8</clients><sources>2</sources><burst-size>65536</burst-size></limits>
<authentication><source-password>$source_password</source-password>
<admin-user>admin</admin-user><admin-password>$admin_password</admin-password></authentication>
<hostname>127.0.0.1</hostname>
<listen-socket><port>$port</port><bind-address>127.0.0.1</bind-address></listen-socket>
<fileserve>0</fileserve>
<paths><basedir>/usr/share/icecast2</basedir><logdir>$folder</logdir>
<webroot>/usr/share/icecast2/web</webroot><adminroot>/usr/share/icecast2/admin</adminroot></paths>
<logging><accesslog>-</accesslog><errorlog>-</errorlog><loglevel>2</loglevel></logging>
<security><chroot>0</chroot>$owner</security></icecast>
XML
cat > "$folder/ezstream.xml" <<XML
<ezstream><servers><server><hostname>127.0.0.1</hostname><port>$port</port>
<password>$source_password</password><tls>None</tls></server></servers>
<streams><stream><mountpoint>/bench.mp3</mountpoint><format>MP3</format>
<stream_name>Bench FM</stream_name></stream></streams>
<intakes><intake><filename>$folder/station.m3u</filename><stream_once>No</stream_once></intake></intakes></ezstream>
XML
chmod 600 "$folder/ezstream.xml"

icecast2 -c "$folder/icecast.xml" >"$folder/icecast.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do
  curl -sf -o /dev/null "http://127.0.0.1:$port/status-json.xsl" && break
  sleep 0.1
done
ezstream -c "$folder/ezstream.xml" >"$folder/ezstream.log" 2>&1 &
pids+=($!)
url="http://127.0.0.1:$port/bench.mp3"
for _ in $(seq 100); do
  curl -sf -r 0-0 --max-time 1 -o /dev/null "$url" 2>/dev/null && break
  [[ $? -eq 28 ]] && break # the mount answers and streams: the time limit cut it
  sleep 0.1
done

# CPU seconds a process's threads have run so far, from the scheduler's
# nanosecond counts (/proc's user and system times tick in 10 ms, too coarse
# for a player that needs a second or two an hour).
cpu_seconds() {
  cat /proc/"$1"/task/*/schedstat | awk '{ ns += $1 } END { printf "%.6f\n", ns / 1e9 }'
}
# Context switches of all of a process's threads so far: each is a wake-up.
wakeups() {
  cat /proc/"$1"/task/*/status | awk '/^(voluntary|nonvoluntary)_ctxt_switches/ { n += $2 } END { print n }'
}

# Listens with both players for $seconds; prints "tolvo_cpu mpg_cpu
# tolvo_wakeups mpg_wakeups". $1 names the way; the players' commands are
# in the arrays tolvo_command and mpg_command.
listen() {
  "${tolvo_command[@]}" >/dev/null 2>"$folder/tolvo-$1.err" &
  local tolvo=$!
  pids+=($tolvo)
  "${mpg_command[@]}" >/dev/null 2>"$folder/mpg123-$1.err" &
  local mpg=$!
  pids+=($mpg)
  sleep 3 # both connected and playing
  local tolvo_cpu0 mpg_cpu0 tolvo_wake0 mpg_wake0
  tolvo_cpu0=$(cpu_seconds $tolvo) mpg_cpu0=$(cpu_seconds $mpg)
  tolvo_wake0=$(wakeups $tolvo) mpg_wake0=$(wakeups $mpg)
  echo "listening for $seconds s ($1) ..." >&2
  sleep "$seconds"
  for pid in $tolvo $mpg; do
    kill -0 "$pid" 2>/dev/null || { echo "stream_cpu.sh: a player ended early ($1):" >&2; cat "$folder"/*-"$1".err >&2; kill $tolvo $mpg 2>/dev/null; exit 1; }
  done
  echo "$(cpu_seconds $tolvo) $tolvo_cpu0 $(cpu_seconds $mpg) $mpg_cpu0 $(wakeups $tolvo) $tolvo_wake0 $(wakeups $mpg) $mpg_wake0"
  kill $tolvo $mpg
  wait $tolvo $mpg 2>/dev/null || true
}

tolvo_command=("$player" --output "$folder/tolvo.wav" "$url")
mpg_command=(mpg123 -q -w "$folder/mpg123.wav" "$url")
to_file=$(listen file)

# The sound device: a private PulseAudio server whose only sink is a null sink.
mkdir -p "$folder/pulse"
chmod 700 "$folder/pulse"
HOME=$folder/pulse XDG_RUNTIME_DIR=$folder/pulse pulseaudio -n --daemonize=no --exit-idle-time=-1 --disallow-exit \
  -L "module-null-sink sink_name=bench" -L "module-native-protocol-unix socket=$folder/pulse/socket" \
  >"$folder/pulse.log" 2>&1 &
pids+=($!)
export PULSE_SERVER=unix:$folder/pulse/socket
for _ in $(seq 50); do pactl info >/dev/null 2>&1 && break; sleep 0.1; done
tolvo_command=(env TOLVO_AUDIO="$audio" SDL_AUDIODRIVER=pulseaudio "$player" "$url")
mpg_command=(mpg123 -q -o pulse "$url")
on_device=$(listen device)

python3 - "$seconds" "$to_file" "$on_device" <<'PY'
import sys
seconds = float(sys.argv[1])
per_hour = lambda cpu: cpu * 3600.0 / seconds
print(f"{'way':<8} {'player':<11} {'CPU s/hour':>11} {'ratio/mpg123':>13} {'wake-ups/s':>11}")
for way, line in (("file", sys.argv[2]), ("device", sys.argv[3])):
    t1, t0, m1, m0, tw1, tw0, mw1, mw0 = map(float, line.split())
    tolvo, mpg = t1 - t0, m1 - m0
    for name, cpu, wake in (("mpg123", mpg, mw1 - mw0), ("tolvo-play", tolvo, tw1 - tw0)):
        ratio = cpu / mpg if mpg > 0 else float("nan")
        print(f"{way:<8} {name:<11} {per_hour(cpu):>11.1f} {ratio:>13.2f} {wake / seconds:>11.1f}")
PY
