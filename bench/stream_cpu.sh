#!/usr/bin/env bash
# CPU per hour of internet radio: `tolvo-play URL` against mpg123 listening
# to the same 128 kbit/s MP3 station at the same time. The station is a local
# Icecast server fed by ezstream (both started here on 127.0.0.1 with
# passwords made for the run) looping a music-like file made with sox and
# lame. Both players write what they decode to a WAV file (tolvo-play's
# --output, mpg123's -w), so neither pays for a sound server.
#
# Prints each player's CPU time (user + system) over the listening time,
# scaled to one hour, and tolvo-play's as a ratio to mpg123's (below 1 is
# cheaper).
#   bench/stream_cpu.sh [BUILD_DIR] [SECONDS]    (default build/bench, 120)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/bench}
seconds=${2:-120}

for tool in sox lame mpg123 icecast2 ezstream; do
  command -v "$tool" >/dev/null || { echo "stream_cpu.sh: $tool is not installed" >&2; exit 1; }
done

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOLVO_TESTS=OFF >/dev/null
cmake --build "$build" --target tolvo-play >/dev/null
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

# CPU seconds (user + system) a process has used so far, from /proc.
cpu_seconds() {
  awk -v ticks="$(getconf CLK_TCK)" '{ sub(/^.*\) /, ""); print ($12 + $13) / ticks }' "/proc/$1/stat"
}

"$player" --output "$folder/tolvo.wav" "$url" >/dev/null 2>"$folder/tolvo.err" &
tolvo=$!
pids+=($tolvo)
mpg123 -q -w "$folder/mpg123.wav" "$url" >/dev/null 2>"$folder/mpg123.err" &
mpg=$!
pids+=($mpg)

echo "listening for $seconds s ..." >&2
sleep "$seconds"
for pid in $tolvo $mpg; do
  kill -0 "$pid" 2>/dev/null || { echo "stream_cpu.sh: a player ended early:" >&2; cat "$folder"/*.err >&2; exit 1; }
done
tolvo_cpu=$(cpu_seconds $tolvo)
mpg_cpu=$(cpu_seconds $mpg)

python3 - "$seconds" "$tolvo_cpu" "$mpg_cpu" <<'PY'
import sys
seconds, tolvo, mpg = float(sys.argv[1]), float(sys.argv[2]), float(sys.argv[3])
per_hour = lambda cpu: cpu * 3600.0 / seconds
print(f"{'player':<11} {'CPU s/hour':>11} {'ratio/mpg123':>13}")
for name, cpu in (("mpg123", mpg), ("tolvo-play", tolvo)):
    ratio = cpu / mpg if mpg > 0 else float("nan")
    print(f"{name:<11} {per_hour(cpu):>11.1f} {ratio:>13.2f}")
PY
