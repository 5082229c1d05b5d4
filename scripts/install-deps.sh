#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing Tolvo need.
# Idempotent and silent when everything is present; works as root or through sudo.
#   scripts/install-deps.sh          packages to build and run the player
#   scripts/install-deps.sh --test   also the reference programs the tests compare with
#   scripts/install-deps.sh --bench  also the peers the benchmarks run side by side
set -euo pipefail

build_packages=(
  build-essential cmake ninja-build pkg-config
  libsdl2-dev libdrm-dev libmad0-dev libvorbisidec-dev libogg-dev libflac-dev
  libfreetype-dev libfontconfig-dev libpng-dev libturbojpeg0-dev libjpeg62-turbo-dev
  libcurl4-openssl-dev ca-certificates
  fonts-wine fonts-dejavu-core fonts-ipafont-gothic libsystemd-dev
)
test_packages=(
  libgtest-dev libgmock-dev libbenchmark-dev clang libclang-rt-14-dev
  lame twolame madplay mpg123 vorbis-tools sox flac ffmpeg id3v2 eyed3 python3-mutagen python3-numpy
  xvfb xauth libjpeg-turbo-progs dbus-daemon icecast2 ezstream
  desktop-file-utils appstream groff-base man-db
)
# The benchmarks against other players and the session on the real backends
# (bench/*.sh, scripts/sdl-session.sh), which are run by hand.
bench_packages=(
  xdotool pulseaudio pulseaudio-utils audacious
)

wanted=("${build_packages[@]}")
case "${1:-}" in
  --test) wanted+=("${test_packages[@]}") ;;
  --bench) wanted+=("${test_packages[@]}" "${bench_packages[@]}") ;;
esac

missing=()
for pkg in "${wanted[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$pkg")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

if [[ $(id -u) -eq 0 ]]; then
  as_root=()
elif command -v sudo >/dev/null 2>&1; then
  as_root=(sudo)
else
  echo "install-deps: these packages are missing and neither root nor sudo is available: ${missing[*]}" >&2
  exit 1
fi

echo "install-deps: installing ${missing[*]}" >&2
# sudo resets the environment, so the non-interactive front end is passed
# through env rather than exported.
apt=("${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -qq)
"${apt[@]}" update >/dev/null
"${apt[@]}" install -y --no-install-recommends "${missing[@]}" >/dev/null
