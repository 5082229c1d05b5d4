#!/bin/sh
# Renders the default skin: every SVG under skin/src becomes the PNG (or the
# pair of PNGs, small and large screen) under skin/gfx that the player loads.
#
#   tools/skin/render-skin.sh            render all of them
#   tools/skin/render-skin.sh pplay ...  render only these sources
#
# Needs rsvg-convert (Debian: librsvg2-bin) and optipng (Debian: optipng):
#   sudo apt-get install librsvg2-bin optipng
# Building the program needs neither: it copies the committed PNGs.
#
# optipng only recompresses (lossless). It also turns the fully opaque pictures
# into plain RGB, which matters: a PNG with an alpha channel loads as a picture
# with opacity, and the list and header backgrounds must not have any.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
src="$root/skin/src"
gfx="$root/skin/gfx"

for tool in rsvg-convert optipng file; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        case $tool in
            rsvg-convert) package=librsvg2-bin ;;
            *) package=$tool ;;
        esac
        echo "render-skin: $tool is missing (Debian: sudo apt-get install $package)" >&2
        exit 1
    fi
done

# source  output  zoom  kind
#   zoom 1 draws the source at its own size, 2 at double size (the files that
#   large screens load instead); kind "opaque" pictures have no transparency.
table='
sttopbar   sttopbar    1 opaque
sttopbar   stvtopbar   2 opaque
pplay      pplay       1 alpha
pplay      pvplay      2 alpha
ppause     ppause      1 alpha
ppause     pvpause     2 alpha
pforward   pforward    1 alpha
pforward   pvforward   2 alpha
pbackward  pbackward   1 alpha
pbackward  pvbackward  2 alpha
ppressed   ppressed    1 alpha
ppressed   pvpressed   2 alpha
prepeat    prepeat     1 alpha
prepeat    pvrepeat    2 alpha
pshuffle   pshuffle    1 alpha
pshuffle   pvshuffle   2 alpha
pubuttons  pubuttons   1 alpha
pmusic     pmusic      2 opaque
pplays     pplays      1 alpha
ppauses    ppauses     1 alpha
pbaron     pbaron      1 alpha
pbaroff    pbaroff     1 alpha
pbarbutton pbarbutton  1 alpha
pbarson    pbarson     1 alpha
pbarsoff   pbarsoff    1 alpha
pabg       pabg        1 opaque
pbg        pbg         1 opaque
stbutton   stbutton    1 alpha
subbutton  subbutton   1 alpha
system     system      1 alpha
'

# Whether source $1 is among the names asked for ($2...; none means all).
wanted() {
    name=$1
    shift
    [ $# -eq 0 ] && return 0
    for w in "$@"; do
        [ "$w" = "$name" ] && return 0
    done
    return 1
}

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT INT TERM

mkdir -p "$gfx"
for source in "$@"; do
    if ! printf '%s\n' "$table" | awk -v s="$source" '$1 == s { found = 1 } END { exit !found }'; then
        echo "render-skin: no skin source called $source" >&2
        exit 2
    fi
done

printf '%s\n' "$table" | while read -r source output zoom kind; do
    [ -n "$source" ] || continue
    wanted "$source" "$@" || continue
    svg="$src/$source.svg"
    if [ ! -f "$svg" ]; then
        echo "render-skin: $svg is missing" >&2
        exit 1
    fi
    raw="$scratch/$output.raw.png"
    png="$scratch/$output.png"
    if [ "$kind" = opaque ]; then
        # A black ground under the picture: any pixel the art leaves open
        # becomes black instead of transparent.
        rsvg-convert --zoom "$zoom" --background-color black -o "$raw" "$svg"
        reduce=""
    else
        # Keep 8-bit RGBA as it is: the loader reads opacity from the alpha
        # channel, and a palette form gains nothing at these sizes.
        rsvg-convert --zoom "$zoom" -o "$raw" "$svg"
        reduce="-nc -nb"
    fi
    # shellcheck disable=SC2086 # $reduce is a list of options
    if ! optipng -quiet -o2 $reduce -strip all -out "$png" "$raw"; then
        echo "render-skin: optipng failed on $output.png" >&2
        exit 1
    fi
    info=$(file -b "$png")
    case $kind:$info in
        opaque:*RGBA* | opaque:*gray+alpha*)
            echo "render-skin: $output.png came out with an alpha channel ($info)" >&2
            exit 1 ;;
        alpha:*RGBA*) ;;
        alpha:*)
            echo "render-skin: $output.png lost its alpha channel ($info)" >&2
            exit 1 ;;
    esac
    if [ "$kind" = opaque ] && LC_ALL=C grep -q tRNS "$png"; then
        echo "render-skin: $output.png came out with transparency" >&2
        exit 1
    fi
    mv "$png" "$gfx/$output.png"
    size=$(printf '%s\n' "$info" | sed -n 's/^PNG image data, \([0-9]* x [0-9]*\),.*/\1/p')
    printf '%-16s %-10s from %s.svg\n' "$output.png" "$size" "$source"
done
