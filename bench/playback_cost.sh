#!/usr/bin/env bash
# What playing costs: `tolvo-play` against mpg123 on the same MP3 file, one
# after the other in one run, into a PulseAudio null sink of a sound server
# started here. Prints, for each player, its CPU time, the sound server's CPU
# time while it played, and its context switches per second, each also as a
# ratio to mpg123's (below 1 is cheaper), and the goal's figure: tolvo-play's
# CPU plus the server's against mpg123's plus the server's.
#   bench/playback_cost.sh [BUILD_DIR] [SECONDS]    (default build/bench, 30)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/bench}
seconds=${2:-30}
python=/usr/bin/python3

for tool in sox lame mpg123 pulseaudio pactl /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "playback_cost.sh: $tool is not installed" >&2; exit 1; }
done

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOLVO_TESTS=OFF >/dev/null
cmake --build "$build" --target tolvo-play >/dev/null
player="$build/bin/tolvo-play"

folder=$(mktemp -d)
server_pid=
cleanup() {
  [[ -n "$server_pid" ]] && kill "$server_pid" 2>/dev/null || true
  rm -rf "$folder"
}
trap cleanup EXIT

sox -R -n -r 44100 -c 2 -b 16 "$folder/music.wav" synth "$seconds" pinknoise sine 220-3520 sine 330 gain -10
lame --quiet -b 128 "$folder/music.wav" "$folder/music.mp3"
rm "$folder/music.wav"

# A private sound server with only a null sink; root runs it in system mode,
# as the "pulse" user, which must reach the socket's folder.
mkdir "$folder/pulse"
chmod 755 "$folder"
chmod 1777 "$folder/pulse"
socket="$folder/pulse/socket"
mode=()
[[ $(id -u) -eq 0 ]] && mode=(--system)
pulseaudio "${mode[@]}" -n --use-pid-file=no --daemonize=no --exit-idle-time=-1 --disallow-exit --log-target=stderr \
  -L "module-null-sink sink_name=bench" -L "module-native-protocol-unix auth-anonymous=1 socket=$socket" \
  2>"$folder/server.log" &
server_pid=$!
export PULSE_SERVER="unix:$socket"
for _ in $(seq 50); do pactl info >/dev/null 2>&1 && break; sleep 0.1; done
pactl info >/dev/null 2>&1 || { echo "playback_cost.sh: the sound server did not start" >&2; exit 1; }

"$python" - "$folder" "$player" "$server_pid" <<'PY'
import os, subprocess, sys, time

folder, player, server = sys.argv[1], sys.argv[2], int(sys.argv[3])
mp3 = os.path.join(folder, "music.mp3")
tick = os.sysconf("SC_CLK_TCK")

def server_cpu():
    fields = open(f"/proc/{server}/stat").read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / tick

def run(argv, env):
    times = os.path.join(folder, "time.txt")
    before = server_cpu()
    start = time.perf_counter()
    code = subprocess.call(["/usr/bin/time", "-f", "%U %S %w %c", "-o", times] + argv, env=env,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wall = time.perf_counter() - start
    if code != 0:
        sys.exit(f"playback_cost.sh: {' '.join(argv)} failed")
    user, system, voluntary, involuntary = open(times).read().split()[-4:]
    return wall, float(user) + float(system), server_cpu() - before, (int(voluntary) + int(involuntary)) / wall

env = dict(os.environ, SDL_AUDIODRIVER="pulseaudio")
results = {
    "mpg123": run(["mpg123", "-q", "-o", "pulse", mp3], env),
    "tolvo-play": run([player, mp3], env),
}
base = results["mpg123"]
print(f"{'player':<11} {'wall s':>7} {'CPU %':>7} {'server %':>9} {'switches/s':>11} {'CPU/mpg123':>11} {'(CPU+server)/mpg123':>20}")
for name, (wall, cpu, srv, switches) in results.items():
    print(f"{name:<11} {wall:7.1f} {100 * cpu / wall:7.2f} {100 * srv / wall:9.2f} {switches:11.0f} "
          f"{(cpu / wall) / (base[1] / base[0]):11.2f} {((cpu + srv) / wall) / ((base[1] + base[2]) / base[0]):20.2f}")
PY
