#!/usr/bin/env bash
# Builds the Debian packages in a fresh Debian 12 (bookworm) root and checks
# them as a user's machine would: scripts/test-deb-bookworm.sh [WORK]
#  1. A minimal bookworm root, made once with debootstrap in WORK/base and
#     kept (delete it to start from the mirror again). WORK defaults to
#     build/bookworm.
#  2. A fresh copy of it (WORK/build) gets the build dependencies of
#     debian/control and a fresh clone of this repository's HEAD (committed
#     work only), and an ordinary user runs `dpkg-buildpackage -us -uc -b` and
#     lintian, which must report no error and no warning.
#  3. Another fresh copy (WORK/install) installs the packages with
#     `apt install ./tolvo_*.deb ./tolvo-plugins_*.deb`, runs `tolvo --version`
#     and then the player on a private Xvfb (the frame is saved as
#     WORK/demo-album.png), removes and purges them with apt, and compares
#     the root's files before and after: nothing may be left behind.
# The packages, lintian's report and the file lists land in WORK/out.
# Needs root (it asks sudo otherwise), debootstrap, Xvfb, xdotool and ffmpeg
# on the host, and the Debian mirror (MIRROR, default
# http://deb.debian.org/debian). Takes about five minutes, most of it apt.
set -euo pipefail
export LC_ALL=C.UTF-8
cd "$(dirname "$0")/.."
if [[ $(id -u) -ne 0 ]]; then
  exec sudo --preserve-env=MIRROR,JOBS "$0" "$@"
fi
repo=$PWD
work=$(realpath -m "${1:-build/bookworm}")
mirror=${MIRROR:-http://deb.debian.org/debian}
jobs=${JOBS:-$(nproc)}
out=$work/out
base=$work/base
commit=$(git rev-parse HEAD)
version=$(dpkg-parsechangelog -S Version)

say() { echo "test-deb-bookworm: $*" >&2; }
fail() {
  say "FAILED: $*"
  exit 1
}

for tool in debootstrap Xvfb xdotool ffmpeg unshare; do
  command -v "$tool" >/dev/null || fail "$tool is missing (apt-get install debootstrap xvfb xdotool ffmpeg)"
done

# A root is removed only when nothing is mounted inside it, and never across
# a file system boundary.
remove_root() {
  local root=$1
  [[ -e $root ]] || return 0
  if findmnt -rn -o TARGET | grep -q "^$root/"; then
    fail "$root still has mounts; not removing it"
  fi
  rm -rf --one-file-system "$root"
}

# Runs a command in a root as root, with /proc and the X socket folder
# mounted in a mount namespace of its own: the mounts end with the command.
# The root keeps the device nodes debootstrap made (null, zero, urandom...)
# rather than the host's /dev, which nothing in it can then change.
in_root() {
  local root=$1
  shift
  unshare --mount --propagation private -- bash -euc '
    root=$1
    shift
    mount -t proc proc "$root/proc"
    mkdir -p "$root/tmp/.X11-unix"
    mount --bind /tmp/.X11-unix "$root/tmp/.X11-unix"
    exec chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LC_ALL=C.UTF-8 \
      DEBIAN_FRONTEND=noninteractive DEBCONF_NOWARNINGS=yes "$@"' _ "$root" "$@"
}

# As the ordinary user `user` (made by fresh_root) in that root.
as_user() {
  local root=$1
  shift
  in_root "$root" runuser -u user -- env HOME=/home/user XDG_RUNTIME_DIR=/home/user/.run "$@"
}

apt_in() {
  local root=$1
  shift
  in_root "$root" apt-get -q -y -o DPkg::Lock::Timeout=600 "$@"
}

# A copy of the base root with its package lists read and one user.
fresh_root() {
  local root=$1
  remove_root "$root"
  cp -a "$base" "$root"
  apt_in "$root" update >/dev/null
  in_root "$root" useradd --create-home --uid 1000 --shell /bin/bash user
  in_root "$root" runuser -u user -- mkdir -m 700 /home/user/.run
}

# Every file of a root outside the places that change on their own (apt's
# caches and logs, the kernel's file systems, /tmp) and the user's home:
# a line of path, type, mode and owner each, and the checksum of each regular
# file's content (not of dpkg's own records, which package_list compares).
file_list() {
  local root=$1
  local skip=(\( -path ./proc -o -path ./sys -o -path ./dev -o -path ./run -o -path ./tmp -o -path ./home/user
    -o -path ./var/cache/apt -o -path ./var/lib/apt/lists -o -path ./var/log -o -path ./var/cache/debconf \) -prune)
  (cd "$root" && {
    find . -xdev "${skip[@]}" -o -printf '%p %y %m %u:%g\n'
    find . -xdev "${skip[@]}" -o -type f ! -path './var/lib/dpkg/*' -exec md5sum {} + | awk '{ print $2, "md5", $1 }'
  } | LC_ALL=C sort)
}

# The installed packages and their versions.
package_list() {
  in_root "$1" dpkg-query -W -f='${Package} ${Version} ${db:Status-Abbrev}\n' | LC_ALL=C sort
}

mkdir -p "$work"
rm -rf "$out"
mkdir -p "$out"

if [[ ! -x $base/usr/bin/apt-get ]]; then
  say "making a minimal bookworm root in $base from $mirror"
  remove_root "$base.partial"
  debootstrap --variant=minbase bookworm "$base.partial" "$mirror" >"$work/debootstrap.log" 2>&1 ||
    fail "debootstrap (see $work/debootstrap.log)"
  cat >"$base.partial/etc/apt/sources.list" <<EOF
deb $mirror bookworm main
deb $mirror bookworm-updates main
deb ${mirror%/debian}/debian-security bookworm-security main
EOF
  mv "$base.partial" "$base"
fi

say "building $commit (tolvo $version) in a fresh root"
build=$work/build
fresh_root "$build"
git clone --quiet --no-checkout "$repo" "$build/home/user/tolvo"
git -C "$build/home/user/tolvo" checkout --quiet --detach "$commit"
in_root "$build" chown -R user:user /home/user/tolvo
apt_in "$build" install --no-install-recommends dpkg-dev debhelper lintian >"$out/build-tools.log" 2>&1 ||
  fail "installing dpkg-dev, debhelper and lintian (see $out/build-tools.log)"
in_root "$build" bash -c 'cd /home/user/tolvo && apt-get -q -y -o DPkg::Lock::Timeout=600 \
  --no-install-recommends build-dep ./' >"$out/build-deps.log" 2>&1 ||
  fail "installing the build dependencies (see $out/build-deps.log)"
as_user "$build" bash -c "cd ~/tolvo && dpkg-buildpackage -us -uc -b -j$jobs" >"$out/dpkg-buildpackage.log" 2>&1 ||
  fail "dpkg-buildpackage (see $out/dpkg-buildpackage.log)"
say "dpkg-buildpackage: $(tail -n 1 "$out/dpkg-buildpackage.log")"
lintian_status=0
as_user "$build" bash -c "cd ~ && lintian --display-info --fail-on error,warning tolvo_${version}_*.changes" \
  >"$out/lintian.txt" 2>&1 || lintian_status=$?
cp "$build"/home/user/tolvo*_"$version"_* "$out/"
say "lintian (all of it in $out/lintian.txt):"
if [[ -s $out/lintian.txt ]]; then sed 's/^/  /' "$out/lintian.txt" >&2; else say "  (nothing to report)"; fi
[[ $lintian_status -eq 0 ]] || fail "lintian reports errors or warnings"

say "installing the packages in another fresh root"
install=$work/install
fresh_root "$install"
mkdir -p "$install/tmp/debs"
cp "$out"/tolvo_"$version"_*.deb "$out"/tolvo-plugins_"$version"_*.deb "$install/tmp/debs/"
file_list "$install" >"$out/files-before.txt"
package_list "$install" >"$out/packages-before.txt"
cp "$install/etc/passwd" "$out/passwd-before"
cp "$install/etc/group" "$out/group-before"
in_root "$install" bash -c 'cd /tmp/debs && apt-get -q -y -o DPkg::Lock::Timeout=600 install ./tolvo_*.deb ./tolvo-plugins_*.deb' \
  >"$out/apt-install.log" 2>&1 || fail "apt install (see $out/apt-install.log)"
file_list "$install" >"$out/files-installed.txt"
say "installed: $(comm -13 "$out/files-before.txt" "$out/files-installed.txt" | grep -vc ' md5 ') files and folders more"

as_user "$install" tolvo --version >"$out/tolvo-version.txt" 2>&1 || fail "tolvo --version: $(cat "$out/tolvo-version.txt")"
as_user "$install" tolvo-play --version >>"$out/tolvo-version.txt" 2>&1 || fail "tolvo-play --version"
say "$(tr '\n' ' ' <"$out/tolvo-version.txt")"
grep -qF "$version" "$out/tolvo-version.txt" || fail "--version does not say $version"

# The player on a private X server: the demo album must be shown.
Xvfb -displayfd 3 -screen 0 480x640x24 -nolisten tcp 3>"$work/display" >"$out/xvfb.log" 2>&1 &
xvfb=$!
display=
for _ in $(seq 50); do
  display=$(cat "$work/display")
  [[ -n $display ]] && break
  sleep 0.2
done
[[ -n $display ]] || fail "Xvfb did not start (see $out/xvfb.log)"
player=
stop_servers() {
  [[ -n $player ]] && kill "$player" 2>/dev/null
  kill "$xvfb" 2>/dev/null
  wait 2>/dev/null || true
}
trap stop_servers EXIT
as_user "$install" env DISPLAY=":$display" TOLVO_SCREEN=480x640 TOLVO_AUDIO=sim tolvo \
  >"$out/tolvo-run.log" 2>&1 &
player=$!
for _ in $(seq 100); do
  DISPLAY=":$display" xdotool search --name '^Tolvo$' >/dev/null 2>&1 && break
  kill -0 "$player" 2>/dev/null || fail "the player ended at once (see $out/tolvo-run.log)"
  sleep 0.2
done
DISPLAY=":$display" xdotool search --name '^Tolvo$' >/dev/null 2>&1 || fail "no Tolvo window after 20 s"
sleep 3 # the album's names fill in row by row
ffmpeg -loglevel error -y -f x11grab -video_size 480x640 -i ":$display" -frames:v 1 "$work/demo-album.png"
as_user "$install" tolvo --send quit >>"$out/tolvo-run.log" 2>&1 || true
for _ in $(seq 50); do
  kill -0 "$player" 2>/dev/null || break
  sleep 0.1
done
kill -0 "$player" 2>/dev/null && fail "the player did not quit on --send quit"
wait "$player" || fail "the player quit with status $? (see $out/tolvo-run.log)"
player=
say "the player's window: $work/demo-album.png; it left in the user's home:"
(cd "$install/home/user" && find . -mindepth 1 | LC_ALL=C sort | sed 's/^/  /') >&2

apt_in "$install" remove tolvo tolvo-plugins >"$out/apt-remove.log" 2>&1 || fail "apt remove"
file_list "$install" >"$out/files-removed.txt"
say "after apt remove: what the install added and is still there (the dependencies):"
comm -13 "$out/files-before.txt" "$out/files-removed.txt" >"$out/files-left-by-remove.txt"
grep -i tolvo "$out/files-left-by-remove.txt" && fail "apt remove left files of tolvo (above)"
say "  $(grep -vc ' md5 ' "$out/files-left-by-remove.txt") files and folders, none of tolvo's"
# dpkg purges what remove kept (apt no longer knows a package removed from a
# local file), then apt purges the dependencies that came with the packages.
in_root "$install" dpkg --purge tolvo tolvo-plugins >>"$out/apt-remove.log" 2>&1 || fail "dpkg --purge"
# apt keeps what a package that was there before recommends (apt itself
# recommends ca-certificates, which tolvo brought in); here it takes every
# package the install brought.
apt_in "$install" -o APT::AutoRemove::RecommendsImportant=false autoremove --purge >>"$out/apt-remove.log" 2>&1 ||
  fail "apt autoremove"
file_list "$install" >"$out/files-after.txt"
package_list "$install" >"$out/packages-after.txt"
cp "$install/etc/passwd" "$install/etc/group" "$out/"
diff -u "$out/files-before.txt" "$out/files-after.txt" >"$out/files.diff" || true
# What Debian's packages leave by design: the system accounts that a
# dependency's maintainer script made (never removed, so that no file is
# left to a later account of the same number), dpkg's and apt's own records,
# and the loader's cache, rebuilt after every change of libraries.
residue='^[-+]\./(etc/(passwd|group|shadow|gshadow)-?|etc/ld\.so\.cache|var/cache/ldconfig/aux-cache|var/lib/dpkg/statoverride(-old)?|var/lib/apt/extended_states) '
grep -E "$residue" "$out/files.diff" >"$out/files-residue.txt" || true
grep -E '^[-+]\./' "$out/files.diff" | grep -Ev "$residue" >"$out/files-left.txt" || true
if [[ -s $out/files-left.txt ]] || ! diff -u "$out/packages-before.txt" "$out/packages-after.txt" >"$out/packages.diff"; then
  cat "$out/files-left.txt" "$out/packages.diff" >&2
  fail "the root differs from before the install (above; all of it in $out/files.diff)"
fi
say "after dpkg --purge and apt autoremove --purge the root is as before: $(wc -l <"$out/packages-after.txt") packages, the same files"
say "  but for what Debian leaves by design ($out/files-residue.txt):"
awk '{ print substr($1, 3) }' "$out/files-residue.txt" | sort -u | sed 's/^/    /' >&2
say "  the accounts the dependencies made:"
diff <(cut -d: -f1 "$out/passwd-before") <(cut -d: -f1 "$out/passwd") | sed -n 's/^> /    user /p' >&2 || true
diff <(cut -d: -f1 "$out/group-before") <(cut -d: -f1 "$out/group") | sed -n 's/^> /    group /p' >&2 || true
remove_root "$build"
remove_root "$install"
say "passed; the packages are in $out"
