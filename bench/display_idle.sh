#!/usr/bin/env bash
# What an idle player window costs: `tolvo` (its demo album open, nothing
# playing) and a peer desktop player, audacious in GTK mode, started side by
# side under one Xvfb server and sampled over the same seconds.
#
# Prints, per program, the CPU share of one core, the resident memory, the
# thread count and the wake-ups a second (context switches of all threads),
# then tolvo's figures as ratios to the peer's. The goal for tolvo's window
# is at most 0.1 % of a core and 30 MB resident.
#   bench/display_idle.sh [BUILD_DIR] [SECONDS]    (default build/bench, 20)
#   TOLVO_BIN=path/to/tolvo bench/display_idle.sh  measures that binary instead
#
# Needs the Debian packages xvfb, xauth and audacious (GTK interface); the
# script installs what is missing when it runs as root or with sudo.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/bench}
seconds=${2:-20}
settle=22 # the credit line drifts for the first 20 seconds; idle is what follows
python=/usr/bin/python3

missing=()
for pair in Xvfb:xvfb xauth:xauth audacious:audacious; do
  command -v "${pair%%:*}" >/dev/null || missing+=("${pair#*:}")
done
if [[ ${#missing[@]} -gt 0 ]]; then
  if [[ $(id -u) -eq 0 ]]; then as_root=(); elif command -v sudo >/dev/null; then as_root=(sudo); else
    echo "display_idle.sh: install ${missing[*]} (no root or sudo here)" >&2; exit 1
  fi
  echo "display_idle.sh: installing ${missing[*]}" >&2
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -qq install -y --no-install-recommends "${missing[@]}" >/dev/null
fi

if [[ -n "${TOLVO_BIN:-}" ]]; then
  tolvo=$TOLVO_BIN
else
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOLVO_TESTS=OFF >/dev/null
  cmake --build "$build" --target tolvo >/dev/null
  tolvo="$build/bin/tolvo"
fi

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# The server takes a display number nobody uses and says which (-displayfd).
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
pids+=($!)
for _ in $(seq 50); do [[ -s $work/display ]] && break; sleep 0.1; done
[[ -s $work/display ]] || { echo "display_idle.sh: Xvfb did not start" >&2; exit 1; }
display=$(tr -d '\n' <"$work/display")

# Each program gets its own home, settings and runtime folders, so neither
# reads this user's settings nor meets a running instance.
start() { # name command...
  local name=$1
  shift
  mkdir -p "$work/$name/home" "$work/$name/config" "$work/$name/run"
  chmod 700 "$work/$name/run"
  env -i PATH="$PATH" DISPLAY=":$display" HOME="$work/$name/home" XDG_CONFIG_HOME="$work/$name/config" \
    XDG_RUNTIME_DIR="$work/$name/run" LANG=C.UTF-8 "$@" >"$work/$name.log" 2>&1 &
  pids+=($!)
  echo $! >"$work/$name.pid"
}
start tolvo "$tolvo"
start audacious audacious --gtk
sleep "$settle"

"$python" - "$work" "$seconds" <<'PY'
import os, sys, time

work, seconds = sys.argv[1], float(sys.argv[2])
names = ["tolvo", "audacious"]
pids = {n: int(open(os.path.join(work, n + ".pid")).read()) for n in names}

def sample(pid):
    """CPU nanoseconds and context switches summed over the threads, the
    resident KiB and the thread count of one process."""
    cpu_ns = switches = 0
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            cpu_ns += int(open(f"/proc/{pid}/task/{tid}/schedstat").read().split()[0])
            for line in open(f"/proc/{pid}/task/{tid}/status"):
                if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")):
                    switches += int(line.split()[1])
        except (FileNotFoundError, ProcessLookupError):
            pass  # a thread that ended between the listing and the read
    status = dict(l.split(":", 1) for l in open(f"/proc/{pid}/status"))
    return cpu_ns, switches, int(status["VmRSS"].split()[0]), int(status["Threads"])

for n in names:
    if not os.path.exists(f"/proc/{pids[n]}"):
        print(f"display_idle.sh: {n} did not start; its output:", file=sys.stderr)
        print(open(os.path.join(work, n + ".log")).read(), file=sys.stderr)
        sys.exit(1)

before = {n: sample(pids[n]) for n in names}
t0 = time.monotonic()
time.sleep(seconds)
elapsed = time.monotonic() - t0
after = {n: sample(pids[n]) for n in names}

rows = {}
for n in names:
    cpu = (after[n][0] - before[n][0]) / 1e9 / elapsed * 100
    wakes = (after[n][1] - before[n][1]) / elapsed
    rows[n] = (cpu, after[n][2] / 1024, after[n][3], wakes)

print(f"idle window over {elapsed:.0f} s under Xvfb")
print(f"{'program':<12}{'CPU % of a core':>17}{'resident MB':>13}{'threads':>9}{'wake-ups/s':>12}")
for n in names:
    cpu, rss, threads, wakes = rows[n]
    print(f"{n:<12}{cpu:>17.3f}{rss:>13.1f}{threads:>9}{wakes:>12.1f}")
t, a = rows["tolvo"], rows["audacious"]
ratio = lambda x, y: f"{x / y:.2f}" if y > 0 else "n/a"
print(f"{'tolvo/peer':<12}{ratio(t[0], a[0]):>17}{ratio(t[1], a[1]):>13}{ratio(t[2], a[2]):>9}{ratio(t[3], a[3]):>12}")
goal = "met" if t[0] <= 0.1 and t[1] <= 30 else "not met"
print(f"goal (tolvo <= 0.1 % of a core and <= 30 MB resident): {goal}")
PY
