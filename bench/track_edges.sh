#!/usr/bin/env bash
# What a run of several files on the sound device loses at its edges: the
# first file's start, each change of track, the last file's end. Three
# 2-second WAV files whose every sample frame carries its file and frame
# number are played by `tolvo-play a.wav b.wav c.wav` on the sound device
# (SDL, or the backend TOLVO_AUDIO names) into a private PulseAudio null sink
# at the files' own rate (no resampling, unity volume: the samples arrive bit
# for bit), recorded from the sink's monitor with parec. Prints, per file,
# the frames heard, the first and last frame heard and the frames missing;
# then the same for `paplay` playing the three in a row, a peer that hands
# every sample to the server. 0 missing: every sample of the files was heard.
#
# The sink is loaded with norewinds=1. A null sink renders ahead of time, and
# a stream that joins it makes the server rewind and mix again what it had
# rendered; its monitor has already sent the first rendering to parec, so
# the start of every new stream is missing from the recording (70-330 ms,
# paplay as much as the player) although a listener would hear it. The last
# lines repeat both runs on a sink with rewinds, to show that loss.
#
# Then six 0.2-second tracks that change format at every track (stereo and
# mono in turn, at the sink's rate, so the server only copies mono to both
# channels): the device of one track must have been heard out before the
# next one's audio starts. Frames where two tracks sound at once (summed
# samples, read back as neither) are counted as overlapped.
#   bench/track_edges.sh [BUILD_DIR]    (default build/bench)
#   TOLVO_PLAY=path/to/tolvo-play bench/track_edges.sh   (no build)
# Needs pulseaudio, pulseaudio-utils and python3 (scripts/install-deps.sh --bench).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/bench}
play=${TOLVO_PLAY:-}
if [[ -z $play ]]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOLVO_BENCH=ON -DTOLVO_TESTS=OFF >/dev/null
  cmake --build "$build" -j 6 --target tolvo-play >/dev/null
  play=$build/bin/tolvo-play
fi

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/pulse"
chmod 700 "$work/pulse"
HOME=$work/pulse XDG_RUNTIME_DIR=$work/pulse pulseaudio -n --daemonize=no --exit-idle-time=-1 --disallow-exit \
  -L "module-null-sink sink_name=edges rate=44100 channels=2 format=s16le norewinds=1" \
  -L "module-null-sink sink_name=rewinding rate=44100 channels=2 format=s16le" \
  -L "module-native-protocol-unix socket=$work/pulse/socket" >/dev/null 2>&1 &
pids+=($!)
export PULSE_SERVER=unix:$work/pulse/socket PULSE_RUNTIME_PATH=$work/pulse XDG_RUNTIME_DIR=$work/pulse
for _ in $(seq 50); do pactl info >/dev/null 2>&1 && break; sleep 0.1; done

# Frame n of file f (1..3): left = n mod 32767 + 1 (never silent), right =
# -(f x 64 + n div 32767 + 17): both the file and the frame can be read back.
python3 - "$work" <<'EOF'
import array, sys, wave
for f in (1, 2, 3):
    frames = array.array('h')
    for n in range(2 * 44100):
        frames.append(n % 32767 + 1)
        frames.append(-(f * 64 + n // 32767 + 17))
    with wave.open(f"{sys.argv[1]}/{'abc'[f - 1]}.wav", 'wb') as w:
        w.setnchannels(2)
        w.setsampwidth(2)
        w.setframerate(44100)
        w.writeframes(frames.tobytes())
EOF

# Track t (1..6) of the alternating run, 0.2 s: frame n's first sample is
# n + 1 + 10000 x k (k: which mono track, 0 for stereo ones). Stereo tracks
# (odd t) carry -(t + 17) on the right; mono ones are heard alike on both.
python3 - "$work" <<'EOF'
import array, sys, wave
for t in range(1, 7):
    stereo = t % 2 == 1
    k = 0 if stereo else t // 2 - 1
    frames = array.array('h')
    for n in range(8820):
        frames.append(n + 1 + 10000 * k)
        if stereo:
            frames.append(-(t + 17))
    with wave.open(f"{sys.argv[1]}/t{t}.wav", 'wb') as w:
        w.setnchannels(2 if stereo else 1)
        w.setsampwidth(2)
        w.setframerate(44100)
        w.writeframes(frames.tobytes())
EOF

# Records the monitor of sink $2 while "${@:3}" plays on it, and a second after.
record() {
  local out=$1 sink=$2
  shift 2
  pactl set-default-sink "$sink"
  parec -d "$sink.monitor" --raw --format=s16le --rate=44100 --channels=2 >"$out" &
  local recorder=$!
  pids+=($recorder)
  sleep 0.5
  "$@"
  sleep 1
  kill "$recorder"
  wait "$recorder" 2>/dev/null || true
}

report() {
  python3 - "$1" "$2" <<'EOF'
import array, sys
data = array.array('h', open(sys.argv[2], 'rb').read())
heard = {1: [], 2: [], 3: []}
for i in range(0, len(data) - 1, 2):
    left, right = data[i], data[i + 1]
    code = -right - 17
    f, high = code // 64, code % 64
    if left >= 1 and f in heard and high <= 2:
        heard[f].append(high * 32767 + left - 1)
total = 2 * 44100
for f, frames in heard.items():
    if not frames:
        print(f"{sys.argv[1]:<10} file {f}: nothing heard")
        continue
    unique = sorted(set(frames))
    missing = total - len(unique)
    repeated = len(frames) - len(unique)
    print(f"{sys.argv[1]:<10} file {f}: heard {len(unique)} of {total} frames, first {unique[0]} "
          f"({unique[0] * 1000 / 44100:.1f} ms), last {unique[-1]} "
          f"({(total - 1 - unique[-1]) * 1000 / 44100:.1f} ms short), missing {missing}, repeated {repeated}")
EOF
}

run_tolvo() { TOLVO_AUDIO=${TOLVO_AUDIO:-sdl} SDL_AUDIODRIVER=pulseaudio "$play" "$work/a.wav" "$work/b.wav" "$work/c.wav"; }
run_tolvo_alternating() { TOLVO_AUDIO=${TOLVO_AUDIO:-sdl} SDL_AUDIODRIVER=pulseaudio "$play" "$work"/t{1..6}.wav; }
run_paplay_alternating() { for t in 1 2 3 4 5 6; do paplay "$work/t$t.wav"; done; }
report_alternating() {
  python3 - "$1" "$2" <<'EOF'
import array, sys
data = array.array('h', open(sys.argv[2], 'rb').read())
heard = {t: set() for t in range(1, 7)}
order = []  # the track of each frame heard, in order
garbled = 0
silent = 0  # silent frames since the last one with audio
gaps = 0  # silent frames between the first and the last audio
for i in range(0, len(data) - 1, 2):
    left, right = data[i], data[i + 1]
    if left == 0 and right == 0:
        silent += 1
        continue
    if order:
        gaps += silent
    silent = 0
    t = None
    if right < 0 and 1 <= -right - 17 <= 6 and -right - 17 in (1, 3, 5) and 1 <= left <= 8820:
        t, n = -right - 17, left - 1
    elif right == left and 1 <= left <= 29999 and (left - 1) % 10000 < 8820:
        t, n = 2 * ((left - 1) // 10000 + 1), (left - 1) % 10000
    if t is None:
        garbled += 1
        continue
    heard[t].add(n)
    if not order or order[-1] != t:
        order.append(t)
total = 8820
for t, frames in heard.items():
    missing = total - len(frames)
    first = min(frames) if frames else None
    print(f"{sys.argv[1]:<10} track {t} ({'stereo' if t % 2 else 'mono'}): heard {len(frames)} of {total}, "
          f"first {first}, missing {missing}")
print(f"{sys.argv[1]:<10} frames overlapped (two tracks at once): {garbled} ({garbled * 1000 / 44100:.1f} ms); "
      f"silence between tracks: {gaps * 1000 / 44100:.1f} ms in all; order heard: {' '.join(map(str, order))}")
EOF
}
run_paplay() { for f in a b c; do paplay "$work/$f.wav"; done; }
for sink in edges rewinding; do
  record "$work/tolvo-$sink.raw" $sink run_tolvo
  record "$work/paplay-$sink.raw" $sink run_paplay
done
record "$work/tolvo-alternating.raw" edges run_tolvo_alternating
record "$work/paplay-alternating.raw" edges run_paplay_alternating
report tolvo-play "$work/tolvo-edges.raw"
report paplay "$work/paplay-edges.raw"
echo "tracks changing format at every track:"
report_alternating tolvo-play "$work/tolvo-alternating.raw"
report_alternating paplay "$work/paplay-alternating.raw"
echo "on a sink with rewinds (the recording misses the start of each new stream):"
report tolvo-play "$work/tolvo-rewinding.raw"
report paplay "$work/paplay-rewinding.raw"
