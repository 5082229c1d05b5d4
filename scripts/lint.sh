#!/usr/bin/env bash
# The checks a machine runs on the sources: scripts/lint.sh
#  - clang-format in check mode (.clang-format) over every C and C++ file;
#  - clang-tidy with the checks of .clang-tidy (each one is justified there)
#    over every file of the build, configured with clang in build/lint.
# Exit status 1 when a file is not formatted or a check fires.
# JOBS=N limits the parallel jobs (default: every core).
set -euo pipefail
export LC_ALL=C.UTF-8
cd "$(dirname "$0")/.."
jobs=${JOBS:-$(nproc)}
status=0

mapfile -d '' sources < <(git ls-files -z --cached --others --exclude-standard -- '*.cpp' '*.h' '*.c')
echo "lint: clang-format on ${#sources[@]} files" >&2
mapfile -t unformatted < <(printf '%s\0' "${sources[@]}" |
  xargs -0 -P "$jobs" -I{} sh -c 'clang-format --dry-run --Werror "$1" >/dev/null 2>&1 || echo "$1"' _ {} | sort)
if [[ ${#unformatted[@]} -gt 0 ]]; then
  printf '  %s\n' "${unformatted[@]}" >&2
  echo "lint: ${#unformatted[@]} files are not formatted; clang-format -i FILE... formats them" >&2
  status=1
fi

echo "lint: clang-tidy" >&2
CC=clang CXX=clang++ cmake -S . -B build/lint -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTOLVO_BENCH=ON >/dev/null
# Files the build has not generated yet (none today) would be missing here.
if ! run-clang-tidy -p build/lint -j "$jobs" -quiet "$PWD/(src|tools|plugins|fuzz|tests|bench)/" \
  >build/lint/clang-tidy.log 2>&1; then
  grep -E '(warning|error):' build/lint/clang-tidy.log | sed 's/\x1b\[[0-9;]*m//g' | sort -u >&2 || true
  echo "lint: clang-tidy found the faults above (all of it in build/lint/clang-tidy.log)" >&2
  status=1
fi
[[ $status -eq 0 ]] && echo "lint: clean" >&2
exit $status
