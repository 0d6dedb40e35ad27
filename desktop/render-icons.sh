#!/usr/bin/env bash
# Draws the PNG icons from the SVG ones:
#   icons/scalable/<name>.svg  ->  icons/<n>x<n>/<name>.png  for n = 48, 64, 128, 256
# The PNGs are kept in the repository, so the build only installs them. Run this
# again after changing an SVG, and commit what it writes.
# Needs rsvg-convert (Debian package librsvg2-bin).
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
sizes=(48 64 128 256)

if ! command -v rsvg-convert >/dev/null; then
  echo "rsvg-convert is missing: apt-get install librsvg2-bin" >&2
  exit 1
fi

shopt -s nullglob
svgs=("$here"/icons/scalable/*.svg)
if [ ${#svgs[@]} -eq 0 ]; then
  echo "no SVG icons in $here/icons/scalable" >&2
  exit 1
fi
for svg in "${svgs[@]}"; do
  name="$(basename "$svg" .svg)"
  for n in "${sizes[@]}"; do
    mkdir -p "$here/icons/${n}x${n}"
    rsvg-convert --width "$n" --height "$n" --keep-aspect-ratio --format png \
      --output "$here/icons/${n}x${n}/$name.png" "$svg"
  done
  echo "drew $name at ${sizes[*]} px"
done
