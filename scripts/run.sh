#!/usr/bin/env bash
# Installs what is missing, builds the player (with tolvo-play and the decoder
# plug-ins beside it) and runs it: scripts/run.sh [--fullscreen] [FOLDER]
# A relative FOLDER is taken from the folder the script was started in.
# Without a folder (and no last folder in the settings) it opens the demo album.
set -euo pipefail
export LC_ALL=C.UTF-8 # file names and tags are UTF-8 whatever the caller's LANG
started_in=$PWD
args=()
if [[ "${1:-}" == "--send" ]]; then
  args=("$@")
else
  for arg in "$@"; do
    if [[ "$arg" != -* && "$arg" != /* && "$arg" != \\* ]]; then
      arg="$started_in/$arg"
    fi
    args+=("$arg")
  done
fi
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOLVO_TESTS=OFF >/dev/null
cmake --build build/release
exec build/release/bin/tolvo "${args[@]}"
