#!/bin/sh
# Every screen of the player at the sizes of today's phones and panels, drawn
# by the real program on its real SDL window, into docs/screens/:
#   docs/screens/x11/SIZE-SCREEN.png      on an X server (Xvfb), as the window shows it
#   docs/screens/wayland/SIZE-SCREEN.png  on a headless Wayland compositor (sway),
#                                         as the compositor shows it (grim); also
#                                         1440x2880-scale2, an output of scale 2
#
#   tools/screens/take-screens.sh [BUILD_FOLDER]   (default build/debug)
#
# Needs Xvfb (Debian: xvfb); for the Wayland set sway and grim, run as an
# ordinary user (sway refuses root: as root, set TOLVO_SCREENS_USER to the
# user to run them as). The Wayland set is skipped when they are missing.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$(cd "${1:-$root/build/debug}" && pwd)
screens="$build/bin/tolvo-screens"
sizes="240x320 480x640 720x1440 1080x2340 800x480 1024x768 480x640@90"
[ -x "$screens" ] || { echo "take-screens: $screens is missing; build first" >&2; exit 1; }

work=$(mktemp -d)
chmod 755 "$work"
pids=""
ipc=""
cleanup() {
    # sway runs under runuser when started as root: it is asked to end itself.
    # shellcheck disable=SC2086 # $run_as and $session are commands
    [ -z "$ipc" ] || $run_as $session swaymsg -s "$ipc" exit >/dev/null 2>&1 || true
    for pid in $pids; do kill "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
run_as=""
session=""
trap cleanup EXIT INT TERM

# --- X11 ---------------------------------------------------------------------
number=90
while [ -e "/tmp/.X$number-lock" ] || [ -e "/tmp/.X11-unix/X$number" ]; do number=$((number + 1)); done
Xvfb ":$number" -screen 0 2400x2400x24 -nolisten tcp >/dev/null 2>&1 &
pids="$pids $!"
for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$number" ] && break; sleep 0.1; done
mkdir -p "$root/docs/screens/x11"
# shellcheck disable=SC2086 # $sizes is a list
DISPLAY=":$number" SDL_VIDEODRIVER=x11 WAYLAND_DISPLAY='' "$screens" --window "$root/docs/screens/x11" $sizes

# --- Wayland -----------------------------------------------------------------
if ! command -v sway >/dev/null 2>&1 || ! command -v grim >/dev/null 2>&1; then
    echo "take-screens: sway or grim is missing (Debian: sway grim); no Wayland set" >&2
    exit 0
fi
if [ "$(id -u)" -eq 0 ]; then
    user=${TOLVO_SCREENS_USER:-}
    [ -n "$user" ] || { echo "take-screens: sway runs as an ordinary user: set TOLVO_SCREENS_USER" >&2; exit 1; }
    run_as="runuser -u $user --"
    chown "$user" "$work"
fi
runtime="$work/runtime" out="$work/wayland"
# shellcheck disable=SC2086 # $run_as and $session are commands
$run_as mkdir -m 700 "$runtime" "$work/home"
$run_as mkdir "$out"
printf 'output HEADLESS-1 resolution 480x640\ndefault_border none\n' > "$work/sway.conf"
session="env -i PATH=/usr/bin:/bin HOME=$work/home XDG_RUNTIME_DIR=$runtime"
# shellcheck disable=SC2086
$run_as $session WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman \
    sway -c "$work/sway.conf" >"$work/sway.log" 2>&1 &
pids="$pids $!"
for _ in $(seq 50); do [ -e "$runtime/wayland-1" ] && break; sleep 0.1; done
[ -e "$runtime/wayland-1" ] || { echo "take-screens: sway did not start:" >&2; cat "$work/sway.log" >&2; exit 1; }
ipc=$(ls "$runtime"/sway-ipc.*)
for spec in $sizes; do
    size=${spec%@*}
    turn=normal
    asked=$size
    case $spec in
        *@90) turn=90; asked="${size#*x}x${size%x*}" ;; # the compositor turns the output
    esac
    # shellcheck disable=SC2086
    $run_as $session WAYLAND_DISPLAY=wayland-1 swaymsg -s "$ipc" output HEADLESS-1 resolution "$size" transform "$turn" >/dev/null
    # shellcheck disable=SC2086
    $run_as $session WAYLAND_DISPLAY=wayland-1 XDG_MUSIC_DIR=/nonexistent "$screens" --window --grab grim "$out" "$asked"
    if [ "$asked" != "$spec" ]; then
        # shellcheck disable=SC2086
        for file in "$out/$asked"-*.png; do $run_as mv "$file" "$out/$spec-${file#"$out/$asked"-}"; done
    fi
done
# An output of scale 2: the window is as many points as the 720 x 1440 panel
# and twice as many pixels, which the player draws at their own density.
# shellcheck disable=SC2086
$run_as $session WAYLAND_DISPLAY=wayland-1 swaymsg -s "$ipc" output HEADLESS-1 resolution 1440x2880 scale 2 transform normal >/dev/null
# shellcheck disable=SC2086
$run_as mkdir "$work/scale2"
# shellcheck disable=SC2086
$run_as $session WAYLAND_DISPLAY=wayland-1 XDG_MUSIC_DIR=/nonexistent "$screens" --window --grab grim "$work/scale2" 720x1440
for file in "$work/scale2"/720x1440-*.png; do
    # shellcheck disable=SC2086
    $run_as mv "$file" "$out/1440x2880-scale2-${file#"$work/scale2"/720x1440-}"
done
mkdir -p "$root/docs/screens/wayland"
cp "$out"/*.png "$root/docs/screens/wayland/"
