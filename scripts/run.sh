#!/usr/bin/env bash
# Installs what is missing, builds the player and runs it: scripts/run.sh [FOLDER]
# Without a folder (and no last folder in the settings) it opens the demo album.
set -euo pipefail
# A folder is named relative to where the script was started, not to the
# project folder it changes to.
args=()
for arg in "$@"; do
  if [[ "$arg" != -* && -e "$arg" ]]; then
    args+=("$(realpath -- "$arg")")
  else
    args+=("$arg")
  fi
done
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOLVO_TESTS=OFF >/dev/null
cmake --build build/release --target tolvo
exec build/release/bin/tolvo "${args[@]}"
