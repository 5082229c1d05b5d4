#!/usr/bin/env bash
# Ogg Vorbis decode speed: `tolvo-play --output` (Tremor, through the whole
# player) against oggdec (libvorbis) on the same files in the same run. The
# files are made here: five 30-second stereo pieces at 44.1 kHz, oggenc's
# default quality (3). Each program decodes every file to a WAV file; the
# best of three runs counts. Prints the seconds of each and their ratio
# (above 1: tolvo-play is slower).
#   bench/vorbis_decode.sh [BUILD_DIR]    (default build/bench)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/bench}

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOLVO_TESTS=OFF >/dev/null
cmake --build "$build" --target tolvo-play >/dev/null
play="$build/bin/tolvo-play"

folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
for i in 1 2 3 4 5; do
  sox -n -r 44100 -c 2 -b 16 "$folder/src$i.wav" synth 30 pluck $((200 + 40 * i)) pinknoise vol 0.4 \
    tremolo 3 40 2>/dev/null
  oggenc -Q -o "$folder/track$i.ogg" "$folder/src$i.wav"
  rm "$folder/src$i.wav"
done

now() { date +%s.%N; }

# best_of COMMAND_PREFIX: the shortest of three runs over all files, seconds.
best_of() {
  local best=""
  for run in 1 2 3; do
    local start end took
    start=$(now)
    for ogg in "$folder"/track*.ogg; do
      "$@" "$ogg" "$folder/out.wav" >/dev/null 2>&1 || { echo "failed: $* $ogg" >&2; exit 1; }
    done
    end=$(now)
    took=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.6f", b - a }')
    if [[ -z "$best" ]] || awk -v t="$took" -v b="$best" 'BEGIN { exit !(t < b) }'; then best=$took; fi
  done
  echo "$best"
}

tolvo_play() { "$play" --output "$2" "$1"; }
oggdec_run() { oggdec -Q -o "$2" "$1"; }

ours=$(best_of tolvo_play)
peer=$(best_of oggdec_run)
printf 'tolvo-play --output: %.3f s\noggdec:              %.3f s\nratio (tolvo-play / oggdec): %.2f\n' \
  "$ours" "$peer" "$(awk -v a="$ours" -v b="$peer" 'BEGIN { print a / b }')"
