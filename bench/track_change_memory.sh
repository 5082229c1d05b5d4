#!/usr/bin/env bash
# How the resident size of a playing player moves as its tracks change, against
# mpg123 playing the same tracks in one process: `tolvo-play` and the whole
# player (`tolvo` on a private Xvfb, the album playing from its first track)
# play TRACKS short MP3 tracks (default 600 of 0.2 s) through SDL's sound
# device, mpg123 through its pulse output, all into a private PulseAudio
# server's null sink (bench/desktop_session.sh starts both servers).
# Two albums: every track of one format (the device stays open from track to
# track), and tracks alternating between 44.1 kHz stereo and 22.05 kHz mono
# (each change opens the other format's device). mpg123 plays only the
# first: on the second it takes seconds a track (also told to play every
# track at one rate), so tolvo's slopes there are set against its slope on
# the first.
#
# VmRSS, RssAnon (the heap and other private memory) and RssFile (mapped
# files) are read from /proc/PID/status every 50 ms; the track a sample falls
# in is its time over the run's time per track. Printed for each run: the
# sizes after the first 100 tracks (the warm-up) and at the end, and the
# least-squares slope over the samples after the warm-up in bytes per track
# change, with tolvo's slopes against mpg123's on the same album. A page is
# 4096 bytes, so over 500 changes a slope below about 10 bytes a track is
# within a page or two of none.
# Run it again with MALLOC_ARENA_MAX=1 to see what glibc's arenas of the
# short-lived threads (a decode thread a track, SDL's audio thread a device)
# add to RssAnon: memory they freed that stays with their arena.
#   bench/track_change_memory.sh [BUILD_DIR] [TRACKS] [SECONDS_A_TRACK]
#     (default build/bench, 600, 0.2)
# Needs Xvfb, xdotool, pulseaudio, pulseaudio-utils, mpg123, sox and lame
# (scripts/install-deps.sh --bench).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/bench}
tracks=${2:-600}
length=${3:-0.2}

for tool in Xvfb xdotool pulseaudio pactl mpg123 sox lame; do
  command -v "$tool" >/dev/null || { echo "track_change_memory.sh: $tool is not installed" >&2; exit 1; }
done
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOLVO_TESTS=OFF >/dev/null
cmake --build "$build" -j 6 --target tolvo tolvo-play >/dev/null

. bench/desktop_session.sh

# The albums: a tone of LENGTH seconds in each format, copied TRACKS times.
tone() { # RATE CHANNELS FREQUENCY OUT.mp3
  sox -R -n -r "$1" -c "$2" -b 16 "$work/tone.wav" synth "$length" sine "$3" gain -12
  lame --quiet -b 128 "$work/tone.wav" "$4"
}
tone 44100 2 440 "$work/stereo.mp3"
tone 22050 1 660 "$work/mono.mp3"
mkdir -p "$work/same" "$work/alternating"
for i in $(seq -w 1 "$tracks"); do
  ln "$work/stereo.mp3" "$work/same/$i.mp3"
  if ((10#$i % 2)); then ln "$work/stereo.mp3" "$work/alternating/$i.mp3"; else ln "$work/mono.mp3" "$work/alternating/$i.mp3"; fi
done

export XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data XDG_STATE_HOME=$work/data \
  XDG_RUNTIME_DIR=$work/runtime XDG_MUSIC_DIR=$work/none HOME=$work \
  TOLVO_VIDEO=sdl TOLVO_AUDIO=sdl TOLVO_DEVICE=none TOLVO_MPRIS=none SDL_AUDIODRIVER=pulseaudio \
  DBUS_SESSION_BUS_ADDRESS=unix:path=$work/no-bus

python3 -u - "$work" "$build/bin" "$tracks" <<'PY'
import os, re, subprocess, sys, time

work, bin_dir, tracks = sys.argv[1], sys.argv[2], int(sys.argv[3])
warmup = 100

def status(pid):
    values = {}
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            key, _, rest = line.partition(":")
            if key in ("VmRSS", "RssAnon", "RssFile"):
                values[key] = int(rest.split()[0]) * 1024
    return values

def sample(process, seconds=None):
    """(time, sizes) every 50 ms until the process ends or `seconds` pass."""
    samples, start = [], time.monotonic()
    while process.poll() is None:
        now = time.monotonic() - start
        if seconds is not None and now >= seconds:
            break
        try:
            sizes = status(process.pid)
        except (FileNotFoundError, ProcessLookupError):
            break
        if len(sizes) < 3:
            break  # ending: its memory is gone already
        samples.append((now, sizes))
        time.sleep(0.05)
    return samples, time.monotonic() - start

def slope(points):
    n = len(points)
    mx = sum(x for x, _ in points) / n
    my = sum(y for _, y in points) / n
    sxx = sum((x - mx) ** 2 for x, _ in points)
    return sum((x - mx) * (y - my) for x, y in points) / sxx if sxx else 0.0

def summary(samples, duration):
    per_track = duration / tracks
    after = [(t / per_track, s) for t, s in samples if t / per_track >= warmup]
    result = {}
    for key in ("VmRSS", "RssAnon", "RssFile"):
        result[key] = (after[0][1][key], after[-1][1][key], slope([(x, s[key]) for x, s in after]))
    return result

def run_mpg123(album):
    files = sorted(os.path.join(album, f) for f in os.listdir(album))
    p = subprocess.Popen(["mpg123", "-q", "-o", "pulse"] + files,
                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    samples, duration = sample(p)
    if p.wait() != 0:
        sys.exit("track_change_memory.sh: mpg123 failed")
    return summary(samples, duration), duration

def run_tolvo_play(album):
    p = subprocess.Popen([os.path.join(bin_dir, "tolvo-play"), album],
                         stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    samples, duration = sample(p)
    if p.wait() != 0:
        sys.exit("track_change_memory.sh: tolvo-play failed")
    return summary(samples, duration), duration

def run_tolvo(album, seconds):
    """The player for as long as tolvo-play took (the album plays on at its end)."""
    tolvo = os.path.join(bin_dir, "tolvo")
    p = subprocess.Popen([tolvo, album], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    subprocess.run(["xdotool", "search", "--sync", "--name", "^Tolvo$"], stdout=subprocess.DEVNULL, check=True)
    time.sleep(1)
    subprocess.run([tolvo, "--send", "play-pause"], check=True)
    samples, duration = sample(p, seconds)
    subprocess.run([tolvo, "--send", "quit"], check=True)
    if p.wait(timeout=10) != 0:
        sys.exit("track_change_memory.sh: tolvo failed")
    return summary(samples, duration), duration, last_track()

def last_track():
    """The track the player had open at the end, from its resume point."""
    raw = open(os.path.join(work, "config", "tolvo", "settings.ini"), "rb").read()
    text = raw.decode("utf-16") if raw[:2] in (b"\xff\xfe", b"\xfe\xff") else raw.decode("utf-8", "replace")
    match = re.search(r"ResumeTrack[^\n]*?(\d+)\.mp3", text)
    return int(match.group(1)) if match else 0

def kib(value):
    return f"{value / 1024:9.0f}"

print(f"{tracks} tracks of each album; sizes in KiB after {warmup} tracks and at the end, "
      "slopes in bytes per track change after them")
print(f"{'album':<12} {'player':<11} {'s/track':>8} "
      + " ".join(f"{k + ' ' + w:>13}" for k in ("VmRSS", "RssAnon") for w in ("start", "end", "slope")))
for name in ("same", "alternating"):
    album = os.path.join(work, name)
    results, durations = {}, {}
    if name == "same":
        results["mpg123"], durations["mpg123"] = run_mpg123(album)
        base = results["mpg123"]["RssAnon"][2]
    results["tolvo-play"], d_play = run_tolvo_play(album)
    results["tolvo"], _, last = run_tolvo(album, d_play)
    durations["tolvo-play"] = durations["tolvo"] = d_play
    for player, r in results.items():
        cells = []
        for key in ("VmRSS", "RssAnon"):
            start, end, s = r[key]
            cells += [kib(start), kib(end), f"{s:9.1f}"]
        print(f"{name:<12} {player:<11} {durations[player] / tracks:8.3f} " + " ".join(f"{c:>13}" for c in cells))
    print(f"  {name}: tolvo played for tolvo-play's {d_play:.0f} s and quit on track {last} of {tracks} (after the last the album starts again)")
    for player in ("tolvo-play", "tolvo"):
        growth = results[player]["RssAnon"][2]
        ratio = f"{growth / base:.2f}" if abs(base) >= 1 else "n/a (mpg123 does not grow)"
        print(f"  {name}: {player} RssAnon slope / mpg123's on one format: {ratio} ({growth:+.1f} against {base:+.1f} B/track)")
PY
