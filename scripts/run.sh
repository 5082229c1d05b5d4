#!/usr/bin/env bash
# Installs what is missing, builds the player and runs it: scripts/run.sh [FOLDER]
# Without a folder (and no last folder in the settings) it opens the demo album.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOLVO_TESTS=OFF >/dev/null
cmake --build build/release --target tolvo
exec build/release/bin/tolvo "$@"
