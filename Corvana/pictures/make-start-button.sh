#!/usr/bin/env bash
# Draws the main window's start button pictures into ../Resources/en.lproj and ../Resources/ja.lproj:
# normal, hover and disabled, each also with the keyboard focus ring ("_focus"), at 280x64 and
# @2x 560x128 (each drawn at its own size).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
resources="$(dirname "$here")/Resources"
font=Noto-Sans-CJK-JP-Bold

command -v convert >/dev/null || { echo "needs ImageMagick (imagemagick)" >&2; exit 1; }
fonts=$(convert -list font)
[[ $fonts == *"Font: $font"$'\n'* ]] || { echo "needs the font $font (fonts-noto-cjk)" >&2; exit 1; }

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

calc() { awk "BEGIN { printf \"%.2f\", $* }"; }
round() { awk "BEGIN { printf \"%d\", $* + 0.5 }"; }

# triangle OUT COLOUR WIDTH HEIGHT PAD STROKE: a right-pointing triangle whose
# corners are rounded by a round-joined stroke of the same colour.
triangle() {
    local out=$1 colour=$2 iw=$3 ih=$4 pad=$5 sw=$6
    convert -size $((iw + 2 * pad))x$((ih + 2 * pad)) xc:none \
        -fill "$colour" -stroke "$colour" -strokewidth "$sw" \
        -draw "stroke-linejoin round polygon $pad,$pad $((pad + iw)),$(calc "$pad + $ih / 2") $pad,$((pad + ih))" \
        "$out"
}

# button OUT SCALE STATE LABEL [focus]
button() {
    local out=$1 s=$2 state=$3 label=$4 focus=${5:-}
    local w=$((280 * s)) h=$((64 * s)) r=$((14 * s))
    local top bottom edge drop shadow shine ink ink_shade ring ring_edge
    case $state in
        normal)
            top='#40B066' bottom='#2A9150' edge='#1F7A40' drop=2
            shadow='rgba(20,90,45,0.30)' shine='rgba(255,255,255,0.30)'
            ink=white ink_shade='rgba(10,70,30,0.40)'
            ring=white ring_edge='#0E4A26' ;;
        hover)
            top='#5CC884' bottom='#40AE67' edge='#32935A' drop=2
            shadow='rgba(20,90,45,0.30)' shine='rgba(255,255,255,0.35)'
            ink=white ink_shade='rgba(10,80,35,0.35)'
            ring=white ring_edge='#0E4A26' ;;
        disabled)
            top='#EDEFED' bottom='#E6E8E6' edge='#D3D6D3' drop=1
            shadow=none shine=none ink='#A3A8A3' ink_shade=none
            ring='#4F564F' ring_edge=none ;;
    esac

    # The body covers rows 0..body_bottom; the darker edge shows below it.
    local body_bottom=$((h - 1 - 3 * s))
    local body_mid
    body_mid=$(calc "$body_bottom / 2")

    convert -size "${w}x${h}" xc:black -fill white \
        -draw "roundrectangle 0,0 $((w - 1)),$body_bottom $r,$r" "$tmp/body.png"
    # A thin light crescent along the top of the body.
    convert "$tmp/body.png" \( "$tmp/body.png" -roll "+0+$s" -negate \) \
        -compose multiply -composite "$tmp/shine.png"

    local colour name
    for name in text text-shade; do
        colour=$ink
        [ "$name" = text-shade ] && colour=$ink_shade
        convert -background none -fill "$colour" -font "$font" -pointsize $((22 * s)) \
            label:"$label" -trim +repage "$tmp/$name.png"
    done
    local tw th
    tw=$(convert "$tmp/text.png" -format %w info:)
    th=$(convert "$tmp/text.png" -format %h info:)

    local ih=$((16 * s)) iw pad=$((2 * s)) sw
    iw=$(round "$ih * 0.88")
    sw=$(calc "2.5 * $s")
    triangle "$tmp/icon.png" "$ink" "$iw" "$ih" "$pad" "$sw"
    triangle "$tmp/icon-shade.png" "$ink_shade" "$iw" "$ih" "$pad" "$sw"

    # Icon and label are centred together; each is centred vertically by its ink.
    local gap=$((10 * s))
    local gx=$(((w - iw - gap - tw) / 2))
    local ix=$((gx - pad)) iy tx=$((gx + iw + gap)) ty
    iy=$(round "$body_mid - ($ih + 2 * $pad) / 2")
    ty=$(round "$body_mid - $th / 2")

    # The keyboard focus ring runs inside the body's edge, a white band on a dark
    # line that stands out from the green (a dark band on the grey when disabled).
    local inset=$((3 * s)) band=$((2 * s))
    local ring_box="roundrectangle $inset,$inset $((w - 1 - inset)),$((body_bottom - inset)) $((r - inset)),$((r - inset))"
    if [ -n "$focus" ]; then
        convert -size "${w}x${h}" xc:none -fill none \
            -stroke "$ring_edge" -strokewidth $((band + 2 * s)) -draw "$ring_box" \
            -stroke "$ring" -strokewidth "$band" -draw "$ring_box" "$tmp/ring.png"
    else
        convert -size "${w}x${h}" xc:none "$tmp/ring.png"
    fi

    # Full tree depth keeps every gradient step in the GIF palette (no banding).
    convert -size "${w}x${h}" xc:white \
        \( -size "${w}x${h}" xc:none -fill "$shadow" \
           -draw "roundrectangle 0,$((3 * s)) $((w - 1)),$((h - 1)) $r,$r" \
           -blur "0x$(calc "0.8 * $s")" \) -composite \
        -fill "$edge" \
        -draw "roundrectangle 0,$((drop * s)) $((w - 1)),$((body_bottom + drop * s)) $r,$r" \
        \( -size "${w}x$((body_bottom + 1))" gradient:"$top-$bottom" \
           -background "$bottom" -extent "${w}x${h}" \) "$tmp/body.png" -composite \
        \( -size "${w}x${h}" xc:"$shine" \) "$tmp/shine.png" -composite \
        "$tmp/icon-shade.png" -geometry "+$ix+$((iy + s))" -composite \
        "$tmp/icon.png" -geometry "+$ix+$iy" -composite \
        "$tmp/text-shade.png" -geometry "+$tx+$((ty + s))" -composite \
        "$tmp/text.png" -geometry "+$tx+$ty" -composite \
        "$tmp/ring.png" -geometry +0+0 -composite \
        -depth 8 +dither -treedepth 8 -colors 256 -background white "$out"
}

for lang in en ja; do
    case $lang in
        en) label='Start' ;;
        ja) label='開始' ;;
    esac
    dir="$resources/$lang.lproj"
    for s in 1 2; do
        suffix=''
        [ "$s" = 2 ] && suffix='@2x'
        button "$dir/button_bg_start$suffix.gif" "$s" normal "$label"
        button "$dir/button_bg_start_hover$suffix.gif" "$s" hover "$label"
        button "$dir/button_bg_start_disabled$suffix.gif" "$s" disabled "$label"
        button "$dir/button_bg_start_focus$suffix.gif" "$s" normal "$label" focus
        button "$dir/button_bg_start_hover_focus$suffix.gif" "$s" hover "$label" focus
        button "$dir/button_bg_start_disabled_focus$suffix.gif" "$s" disabled "$label" focus
    done
done
