#!/usr/bin/env bash
# Installs what is missing, builds and runs every test: a Debug build, the same
# suite under AddressSanitizer and UndefinedBehaviorSanitizer, and the threaded
# tests under ThreadSanitizer; then it fuzzes every target for 30 s
# (scripts/fuzz.sh) and builds the Debian packages and checks them with lintian
# (scripts/build-deb.sh). The Debug build also compiles the benchmarks, so they
# cannot rot unnoticed (they are run by hand: see bench/).
# JOBS=N limits the parallel jobs (default: every core).
set -euo pipefail
# The fixtures pass non-ASCII titles to oggenc and friends, which read them
# through the locale: the tests need UTF-8 whatever the caller's LANG is.
export LC_ALL=C.UTF-8
cd "$(dirname "$0")/.."
scripts/install-deps.sh --test

jobs=${JOBS:-$(nproc)}
export CTEST_OUTPUT_ON_FAILURE=1

build_and_test() {
  local dir=$1 type=$2 sanitize=$3 filter=$4
  shift 4
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE="$type" -DTOLVO_SANITIZE="$sanitize" "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  (cd "$dir" && ctest -j "$jobs" ${filter:+-L "$filter"} --no-tests=error)
}

echo "== Debug"
build_and_test build/debug Debug "" "" -DTOLVO_BENCH=ON
echo "== AddressSanitizer + UndefinedBehaviorSanitizer"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  build_and_test build/asan Debug "address,undefined" ""
echo "== ThreadSanitizer (threaded tests)"
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
  build_and_test build/tsan RelWithDebInfo "thread" "threads"
echo "== Fuzzing, ${FUZZ_SECONDS:-30} s a target"
JOBS=$jobs scripts/fuzz.sh
echo "== Debian packages"
JOBS=$jobs scripts/build-deb.sh
