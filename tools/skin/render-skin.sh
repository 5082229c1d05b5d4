#!/bin/sh
# Renders the default skin: every SVG under skin/src becomes the PNGs under
# skin/gfx that the player loads, one for each scale (pixels per logical
# unit) from 1 to 4: gfx/NAME at scale 1, gfx/2x, gfx/3x and gfx/4x above it.
# The pictures the design gives a hi-res version of keep their scale-2 file
# beside the scale-1 one under its own name (pvplay.png, stvtopbar.png).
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
#   zoom 1 draws the source at its own size, 2 at double size and so on;
#   kind "opaque" pictures have no transparency. pmusic.svg is drawn at
#   240 x 240 and only ever fitted into the cover square, so it comes as
#   480, 720 and 1080 pixels.
table='
sttopbar   sttopbar      1   opaque
sttopbar   stvtopbar     2   opaque
sttopbar   3x/sttopbar   3   opaque
sttopbar   4x/sttopbar   4   opaque
pplay      pplay         1   alpha
pplay      pvplay        2   alpha
pplay      3x/pplay      3   alpha
pplay      4x/pplay      4   alpha
ppause     ppause        1   alpha
ppause     pvpause       2   alpha
ppause     3x/ppause     3   alpha
ppause     4x/ppause     4   alpha
pforward   pforward      1   alpha
pforward   pvforward     2   alpha
pforward   3x/pforward   3   alpha
pforward   4x/pforward   4   alpha
pbackward  pbackward     1   alpha
pbackward  pvbackward    2   alpha
pbackward  3x/pbackward  3   alpha
pbackward  4x/pbackward  4   alpha
ppressed   ppressed      1   alpha
ppressed   pvpressed     2   alpha
ppressed   3x/ppressed   3   alpha
ppressed   4x/ppressed   4   alpha
prepeat    prepeat       1   alpha
prepeat    pvrepeat      2   alpha
prepeat    3x/prepeat    3   alpha
prepeat    4x/prepeat    4   alpha
pshuffle   pshuffle      1   alpha
pshuffle   pvshuffle     2   alpha
pshuffle   3x/pshuffle   3   alpha
pshuffle   4x/pshuffle   4   alpha
pmusic     pmusic        2   opaque
pmusic     3x/pmusic     3   opaque
pmusic     4x/pmusic     4.5 opaque
pubuttons  pubuttons     1   alpha
pubuttons  2x/pubuttons  2   alpha
pubuttons  3x/pubuttons  3   alpha
pubuttons  4x/pubuttons  4   alpha
pplays     pplays        1   alpha
pplays     2x/pplays     2   alpha
pplays     3x/pplays     3   alpha
pplays     4x/pplays     4   alpha
ppauses    ppauses       1   alpha
ppauses    2x/ppauses    2   alpha
ppauses    3x/ppauses    3   alpha
ppauses    4x/ppauses    4   alpha
pbaron     pbaron        1   alpha
pbaron     2x/pbaron     2   alpha
pbaron     3x/pbaron     3   alpha
pbaron     4x/pbaron     4   alpha
pbaroff    pbaroff       1   alpha
pbaroff    2x/pbaroff    2   alpha
pbaroff    3x/pbaroff    3   alpha
pbaroff    4x/pbaroff    4   alpha
pbarbutton pbarbutton    1   alpha
pbarbutton 2x/pbarbutton 2   alpha
pbarbutton 3x/pbarbutton 3   alpha
pbarbutton 4x/pbarbutton 4   alpha
pbarson    pbarson       1   alpha
pbarson    2x/pbarson    2   alpha
pbarson    3x/pbarson    3   alpha
pbarson    4x/pbarson    4   alpha
pbarsoff   pbarsoff      1   alpha
pbarsoff   2x/pbarsoff   2   alpha
pbarsoff   3x/pbarsoff   3   alpha
pbarsoff   4x/pbarsoff   4   alpha
pabg       pabg          1   opaque
pabg       2x/pabg       2   opaque
pabg       3x/pabg       3   opaque
pabg       4x/pabg       4   opaque
pbg        pbg           1   opaque
pbg        2x/pbg        2   opaque
pbg        3x/pbg        3   opaque
pbg        4x/pbg        4   opaque
stbutton   stbutton      1   alpha
stbutton   2x/stbutton   2   alpha
stbutton   3x/stbutton   3   alpha
stbutton   4x/stbutton   4   alpha
subbutton  subbutton     1   alpha
subbutton  2x/subbutton  2   alpha
subbutton  3x/subbutton  3   alpha
subbutton  4x/subbutton  4   alpha
system     system        1   alpha
system     2x/system     2   alpha
system     3x/system     3   alpha
system     4x/system     4   alpha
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
    flat=$(printf '%s' "$output" | tr / -)
    raw="$scratch/$flat.raw.png"
    png="$scratch/$flat.png"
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
    mkdir -p "$(dirname "$gfx/$output.png")"
    mv "$png" "$gfx/$output.png"
    size=$(printf '%s\n' "$info" | sed -n 's/^PNG image data, \([0-9]* x [0-9]*\),.*/\1/p')
    printf '%-16s %-10s from %s.svg\n' "$output.png" "$size" "$source"
done
