#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing Tolvo need.
# Idempotent and silent when everything is present; works as root or through sudo.
#   scripts/install-deps.sh          packages to build and run the player
#   scripts/install-deps.sh --test   also the reference programs the tests compare with
#   scripts/install-deps.sh --bench  also the peers the benchmarks run side by side
#   scripts/install-deps.sh --skin   also what tools/skin/render-skin.sh renders the skin with
set -euo pipefail

build_packages=(
  build-essential cmake ninja-build pkg-config
  libsdl2-dev libpulse-dev libdrm-dev libmpg123-dev libvorbisidec-dev libogg-dev libflac-dev libopus-dev libopusfile-dev
  libavformat-dev libavcodec-dev libavutil-dev libswresample-dev
  libfreetype-dev libfontconfig-dev libpng-dev libturbojpeg0-dev libjpeg62-turbo-dev
  libcurl4-openssl-dev ca-certificates
  fonts-wine fonts-dejavu-core fonts-ipafont-gothic libsystemd-dev
)
test_packages=(
  libgtest-dev libgmock-dev libbenchmark-dev clang libclang-rt-14-dev
  lame twolame madplay mpg123 vorbis-tools opus-tools sox flac ffmpeg id3v2 eyed3 python3-mutagen python3-numpy
  xvfb xauth pulseaudio libjpeg-turbo-progs dbus-daemon dbus-bin systemd playerctl icecast2 ezstream python3-dbusmock
  desktop-file-utils appstream groff-base man-db
  debhelper lintian
)
# The benchmarks against other players and the session on the real backends
# (bench/*.sh, scripts/sdl-session.sh), which are run by hand.
bench_packages=(
  xdotool pulseaudio-utils audacious libvorbis-dev
)

# Rendering the skin's PNGs from its SVG sources (tools/skin/render-skin.sh);
# the build uses the committed PNGs.
skin_packages=(
  librsvg2-bin optipng file
)

wanted=("${build_packages[@]}")
case "${1:-}" in
  --test) wanted+=("${test_packages[@]}") ;;
  --bench) wanted+=("${test_packages[@]}" "${bench_packages[@]}") ;;
  --skin) wanted+=("${skin_packages[@]}") ;;
esac

# Installed for this machine's architecture (or for all): with a foreign
# architecture added (scripts/test-arm64.sh) a library may be there twice.
native=$(dpkg --print-architecture)
missing=()
for pkg in "${wanted[@]}"; do
  status=$(dpkg-query -W -f='${Status} ${Architecture}\n' "$pkg" 2>/dev/null || true)
  grep -qxE "install ok installed ($native|all)" <<<"$status" || missing+=("$pkg")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

if [[ $(id -u) -eq 0 ]]; then
  as_root=()
elif command -v sudo >/dev/null 2>&1; then
  as_root=(sudo)
else
  {
    echo "install-deps: ${#missing[@]} packages are missing, and neither root nor sudo is available."
    echo "install-deps: run this as root, then start the script again:"
    echo "  su -c 'apt-get update && apt-get install -y --no-install-recommends ${missing[*]}'"
  } >&2
  exit 1
fi

# apt's own output goes to a log, shown if it fails; what it is doing is told
# in one line a step, from its status descriptor (every tenth of the way).
log=$(mktemp "${TMPDIR:-/tmp}/install-deps.XXXXXX")
trap 'rm -f "$log"' EXIT
# sudo resets the environment, so the settings are passed through env rather
# than exported. DEBCONF_NOWARNINGS: no "delaying package configuration"
# warning where apt-utils is not installed.
apt=("${as_root[@]}" env DEBIAN_FRONTEND=noninteractive DEBCONF_NOWARNINGS=yes apt-get -q
  -o DPkg::Lock::Timeout=600 -o APT::Status-Fd=3)

run_apt() {
  local shown=-1 phase=""
  if ! "${apt[@]}" "$@" 3>&1 >>"$log" 2>&1 | while IFS=: read -r kind _ percent description; do
    case $kind in
      dlstatus) [[ $phase == downloading ]] || { phase=downloading; shown=-1; } ;;
      pmstatus) [[ $phase == installing ]] || { phase=installing; shown=-1; } ;;
      *) continue ;;
    esac
    local tenth=$((${percent%%.*} / 10))
    if ((tenth > shown)); then
      shown=$tenth
      echo "install-deps: $phase ${percent%%.*}%: $description" >&2
    fi
  done; then
    echo "install-deps: apt-get $1 failed:" >&2
    tail -n 20 "$log" >&2
    exit 1
  fi
}

echo "install-deps: installing ${#missing[@]} packages, this takes a few minutes: ${missing[*]}" >&2
echo "install-deps: updating the package lists" >&2
run_apt update
run_apt install -y --no-install-recommends "${missing[@]}"
echo "install-deps: done" >&2
