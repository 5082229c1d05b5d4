#!/bin/sh
# Renders the program's icon, data/icons/tolvo.svg, to the PNG sizes the
# desktop's icon theme looks for: data/icons/NxN/tolvo.png.
#
# Needs rsvg-convert (Debian: librsvg2-bin); optipng (Debian: optipng) makes
# the files smaller when it is there. Building and installing need neither:
# the PNGs are committed.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
icons=$(cd "$here/../../data/icons" && pwd)

if ! command -v rsvg-convert >/dev/null 2>&1; then
    echo "render-icon: rsvg-convert is missing (Debian: sudo apt-get install librsvg2-bin)" >&2
    exit 1
fi

for size in 16 24 32 48 64 128 256 512; do
    mkdir -p "$icons/${size}x${size}"
    out="$icons/${size}x${size}/tolvo.png"
    rsvg-convert --width "$size" --height "$size" "$icons/tolvo.svg" --output "$out"
    if command -v optipng >/dev/null 2>&1; then
        optipng -quiet -o7 "$out"
    fi
done
