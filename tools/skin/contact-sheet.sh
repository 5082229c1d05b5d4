#!/bin/sh
# Puts every PNG of skin/gfx on one sheet, each at its own size and the small
# ones enlarged too, on a dark and on a light (checkered) ground, to check the
# skin as a whole after restyling it:
#
#   tools/skin/contact-sheet.sh [OUT.png]   (default: $TMPDIR/skin-sheet.png)
#
# Needs rsvg-convert (Debian: librsvg2-bin).
set -eu

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
gfx="$root/skin/gfx"
out=${1:-${TMPDIR:-/tmp}/skin-sheet.png}

if ! command -v rsvg-convert >/dev/null 2>&1; then
    echo "contact-sheet: rsvg-convert is missing (Debian: sudo apt-get install librsvg2-bin)" >&2
    exit 1
fi

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT INT TERM
cp "$gfx"/*.png "$scratch"/

# PNG width and height from the IHDR chunk (bytes 16..23, big-endian).
png_size() {
    od -An -tu1 -j16 -N8 "$1" | awk '{ printf "%d %d\n", $1*16777216+$2*65536+$3*256+$4, $5*16777216+$6*65536+$7*256+$8 }'
}

column=960          # width of one ground
label=150           # room for the file name
gap=10
sheet="$scratch/sheet.svg"
body="$scratch/body.svg"
: >"$body"
y=$gap
for png in "$scratch"/*.png; do
    name=$(basename "$png")
    set -- $(png_size "$png")
    w=$1
    h=$2
    # Enlarge small pictures so that single pixels can be judged.
    zoom=1
    [ "$w" -le 240 ] && [ "$h" -le 120 ] && zoom=2
    [ "$w" -le 110 ] && [ "$h" -le 60 ] && zoom=3
    big=$zoom
    [ "$w" -ge 400 ] && big=0   # the big ones only at 1:1 (scaled to 240 for the sheet)
    shown_w=$w
    shown_h=$h
    if [ "$big" -eq 0 ]; then
        shown_w=$((w / 2))
        shown_h=$((h / 2))
    fi
    row_h=$((shown_h > h * zoom ? shown_h : h * zoom))
    [ "$big" -eq 0 ] && row_h=$shown_h
    for ground in 0 1; do
        x0=$((ground * column))
        if [ "$ground" -eq 0 ]; then ink='#d0d0d0'; else ink='#202020'; fi
        printf '<text x="%d" y="%d" fill="%s">%s %dx%d</text>\n' \
            $((x0 + gap)) $((y + 12)) "$ink" "$name" "$w" "$h" >>"$body"
        x=$((x0 + label))
        printf '<image x="%d" y="%d" width="%d" height="%d" href="%s"/>\n' \
            "$x" "$y" "$shown_w" "$shown_h" "$name" >>"$body"
        if [ "$big" -gt 1 ]; then
            x=$((x + w + gap * 2))
            printf '<image x="%d" y="%d" width="%d" height="%d" href="%s"/>\n' \
                "$x" "$y" $((w * zoom)) $((h * zoom)) "$name" >>"$body"
        fi
    done
    y=$((y + row_h + gap * 2))
done

{
    printf '<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" font-family="DejaVu Sans" font-size="11">\n' \
        $((column * 2)) "$y"
    printf '<rect width="%d" height="%d" fill="#15171b"/>\n' "$column" "$y"
    # The light ground is a checkerboard so that transparent pixels show.
    printf '<defs><pattern id="check" width="16" height="16" patternUnits="userSpaceOnUse">'
    printf '<rect width="16" height="16" fill="#f2f2f2"/><rect width="8" height="8" fill="#dcdcdc"/>'
    printf '<rect x="8" y="8" width="8" height="8" fill="#dcdcdc"/></pattern></defs>\n'
    printf '<rect x="%d" width="%d" height="%d" fill="url(#check)"/>\n' "$column" "$column" "$y"
    cat "$body"
    printf '</svg>\n'
} >"$sheet"

rsvg-convert -o "$out" "$sheet"
echo "contact-sheet: $out"
