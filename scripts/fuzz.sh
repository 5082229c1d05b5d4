#!/usr/bin/env bash
# A time-boxed fuzz run of every target in fuzz/: scripts/fuzz.sh [TARGET...]
# Builds the libFuzzer binaries with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer in build/fuzz, then runs each target for
# FUZZ_SECONDS (default 30) from its corpus, JOBS targets at a time. New inputs
# go to build/fuzz/new/<target>/, a crashing input to build/fuzz/crashes/;
# the corpus in the tree is only read. Exit status 1 when a target failed.
set -euo pipefail
export LC_ALL=C.UTF-8
cd "$(dirname "$0")/.."
jobs=${JOBS:-$(nproc)}
seconds=${FUZZ_SECONDS:-30}
out=build/fuzz

CC=clang CXX=clang++ cmake -S . -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOLVO_TESTS=ON \
  -DTOLVO_FUZZ=ON -DTOLVO_SANITIZE=address,undefined >/dev/null
if [[ $# -gt 0 ]]; then
  targets=("$@")
else
  mapfile -t targets < <(find fuzz -maxdepth 1 -name '*_fuzz.cpp' -printf '%f\n' | sed 's/_fuzz\.cpp$//' | sort)
fi
cmake --build "$out" -j "$jobs" --target "${targets[@]/#/fuzz_}"

# Tremor keeps a few bytes of some hostile setup headers for good.
# libopusfile (0.12) loses the tags it parsed for a chained link when that
# link's timestamps then prove bad: op_open_file fails (OP_EBADTIMESTAMP) and
# returns nothing the caller could free. Only allocations made under
# opus_tags_parse are passed over; an opened file the plug-in failed to free
# is still reported, by its own allocation. The library has no frame
# pointers, so only the full unwinder sees that function in an allocation's
# stack: the target that opens Opus files records stacks with it (slower).
suppressions=$out/lsan.supp
printf '%s\n' "leak:libvorbisidec.so" "leak:opus_tags_parse" >"$suppressions"
mkdir -p "$out/crashes" "$out/logs"

fuzz_one() {
  local name=$1 out=$2 seconds=$3 unwind=1
  if [[ $name == opus_plugin ]]; then unwind=0; fi
  mkdir -p "$out/new/$name"
  if ASAN_OPTIONS="fast_unwind_on_malloc=$unwind" LSAN_OPTIONS="suppressions=$out/lsan.supp" \
    UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1" \
    "$out/bin/fuzz_$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$out/crashes/$name-" "$out/new/$name" "fuzz/corpus/$name" >"$out/logs/$name.log" 2>&1; then
    echo "fuzz: $name: $(grep -o 'stat::number_of_executed_units: *[0-9]*' "$out/logs/$name.log" | grep -o '[0-9]*$') runs, no fault"
  else
    echo "fuzz: $name FAILED (build/fuzz/logs/$name.log):"
    grep -E 'ERROR|runtime error|SUMMARY|Test unit written' "$out/logs/$name.log" | head -5
    return 1
  fi
}
export -f fuzz_one
echo "fuzz: ${#targets[@]} targets, ${seconds} s each, $jobs at a time" >&2
printf '%s\n' "${targets[@]}" | xargs -P "$jobs" -I{} bash -c 'fuzz_one "$@"' _ {} "$out" "$seconds"
