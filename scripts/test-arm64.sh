#!/usr/bin/env bash
# Cross-builds Tolvo for aarch64 (the phones' CPU) with Debian's cross
# toolchain against the :arm64 libraries, and runs the test suite under
# qemu-user:   scripts/test-arm64.sh [--arm64-tools] [CTEST_ARGS...]
#
# On Debian 12, as root or through sudo, it first installs what
# scripts/install-deps.sh --test lists, adds the arm64 architecture and
# installs what else is missing: crossbuild-essential-arm64, qemu-user,
# qemu-user-binfmt and the :arm64 builds of the libraries that
# scripts/install-deps.sh lists for building, plus GoogleTest. On a machine
# without an init that does it (a container, a bare VM), it mounts
# binfmt_misc and registers qemu-aarch64 itself.
#
# The arm64 programs are run by the kernel's binfmt handler (qemu-user-binfmt)
# or, for ctest's own commands, by qemu-aarch64 (cmake/aarch64-linux-gnu.cmake);
# either way with no -L: in a multiarch root the arm64 programs must load the
# arm64 C library installed with libc6:arm64, and pointing qemu at the cross
# toolchain's copy (/usr/aarch64-linux-gnu) mixes two C libraries, under which
# every thread start spins.
#
# Reference tools: the tests compare with mpg123, madplay, ffmpeg, sox, flac,
# oggdec, opusdec and others found on PATH, by default the host's.
# TOLVO_ARM64_TOOLS=DIR puts DIR first on PATH; `--arm64-tools` fills
# build/arm64/tools with the arm64 builds of those tools (from their Debian
# packages, unpacked, with their libraries installed as :arm64) and uses them,
# so that decoders built on the same arm64 libraries as Tolvo's (libmpg123,
# libavcodec) are compared sample for sample. madplay stays the host's: Debian
# builds the arm64 libmad with its low-precision fixed point, about 57 dB
# from the exact decode, too coarse to be the reference that the tests hold
# within 60 dB.
#
# JOBS=N limits the parallel build jobs (default: every core); CTEST_JOBS=N
# the tests run at once (default: JOBS; each runs one single-threaded qemu).
# On 15 cores the packages take 1 to 2 minutes the first time, the build 2 to
# 4 minutes at JOBS=6 and the suite 2 to 4 minutes at CTEST_JOBS=8.
set -euo pipefail
export LC_ALL=C.UTF-8
cd "$(dirname "$0")/.."
jobs=${JOBS:-$(nproc)}
ctest_jobs=${CTEST_JOBS:-$jobs}
build=build/arm64
scripts/install-deps.sh --test # the host's reference tools and test programs
tools_wanted=false
if [[ "${1:-}" == "--arm64-tools" ]]; then
  tools_wanted=true
  shift
fi

if [[ $(id -u) -eq 0 ]]; then
  as_root=()
elif command -v sudo >/dev/null 2>&1; then
  as_root=(sudo)
else
  as_root=(false)
fi
apt=("${as_root[@]}" env DEBIAN_FRONTEND=noninteractive DEBCONF_NOWARNINGS=yes apt-get -q -o DPkg::Lock::Timeout=600)

# The libraries to build against: the -dev packages of the build list.
eval "$(sed -n '/^build_packages=(/,/^)/p' scripts/install-deps.sh)"
libraries=()
for package in "${build_packages[@]}"; do
  [[ $package == *-dev ]] && libraries+=("$package:arm64")
done
libraries+=(libgtest-dev:arm64 libgmock-dev:arm64)
host_tools=(crossbuild-essential-arm64 qemu-user qemu-user-binfmt)
reference_tools=(mpg123 ffmpeg sox flac vorbis-tools opus-tools lame twolame)

missing=()
for package in "${host_tools[@]}" "${libraries[@]}"; do
  [[ $(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true) == "install ok installed" ]] || missing+=("$package")
done
if [[ ${#missing[@]} -gt 0 ]]; then
  if [[ ${as_root[0]:-} == false ]]; then
    echo "test-arm64: run as root: dpkg --add-architecture arm64 && apt-get update &&" \
      "apt-get install --no-install-recommends ${missing[*]}" >&2
    exit 1
  fi
  echo "test-arm64: installing ${#missing[@]} packages (the arm64 libraries take a few minutes)" >&2
  dpkg --print-foreign-architectures | grep -qx arm64 || "${as_root[@]}" dpkg --add-architecture arm64
  "${apt[@]}" update >/dev/null
  "${apt[@]}" install -y --no-install-recommends "${missing[@]}" >/dev/null
fi

if $tools_wanted; then
  # The arm64 reference tools beside the host's: unpacked, not installed
  # (their commands would replace the host's), their libraries as :arm64.
  rm -rf "$build/tools" "$build/debs"
  mkdir -p "$build/tools" "$build/debs"
  (cd "$build/debs" && apt-get download "${reference_tools[@]/%/:arm64}" >/dev/null)
  for deb in "$build"/debs/*.deb; do dpkg-deb -x "$deb" "$build/tools"; done
  # Debian installs mpg123 as an alternative over its output-specific builds.
  ln -sf mpg123.bin "$build/tools/usr/bin/mpg123"
  mapfile -t needed < <(for deb in "$build"/debs/*.deb; do dpkg-deb -f "$deb" Depends; done |
    tr ',' '\n' | sed 's/[(|].*//; s/ //g' | grep '^lib' | sort -u | sed 's/$/:arm64/')
  [[ ${#needed[@]} -eq 0 ]] || "${apt[@]}" install -y --no-install-recommends "${needed[@]}" >/dev/null
  export TOLVO_ARM64_TOOLS=$PWD/$build/tools/usr/bin
fi
if [[ -n "${TOLVO_ARM64_TOOLS:-}" ]]; then
  export PATH=$TOLVO_ARM64_TOOLS:$PATH
  echo "test-arm64: reference tools from $TOLVO_ARM64_TOOLS" >&2
fi

# Without an init that registers the handler (systemd-binfmt), do it here.
binfmt=/proc/sys/fs/binfmt_misc
if [[ ! -e $binfmt/qemu-aarch64 && ${as_root[0]:-} != false ]]; then
  [[ -e $binfmt/register ]] || "${as_root[@]}" mount -t binfmt_misc binfmt_misc "$binfmt" || true
  [[ -e $binfmt/register ]] && "${as_root[@]}" /lib/systemd/systemd-binfmt /usr/lib/binfmt.d/qemu-aarch64.conf || true
fi
if [[ ! -e $binfmt/qemu-aarch64 ]]; then
  echo "test-arm64: no binfmt handler for arm64 programs (qemu-user-binfmt, $binfmt):" \
    "the tests that start the programs themselves will fail" >&2
fi

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake >/dev/null
cmake --build "$build" -j "$jobs"
export CTEST_OUTPUT_ON_FAILURE=1
(cd "$build" && ctest -j "$ctest_jobs" --no-tests=error "$@")
