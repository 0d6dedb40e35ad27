#!/usr/bin/env bash
# The build's rules for bundles and disk images, on the small project in
# bundle_project/ (copied to a scratch folder, configured and built there):
#   - the bundle's resources are its source resources, configured ones filled
#     in, and the disk image holds the bundle exactly;
#   - after a strings table and a picture are edited, and again after a picture
#     is deleted and a new resource added, one build brings the bundle and the
#     image up to date: the edits are in both, the deleted picture in neither;
#   - a build with nothing changed leaves the image as it is.
# Usage: bundle_rules_test.sh <source tree> <cmake> <generator> <disk-image tool>
set -euo pipefail

tree=$1
cmake=$2
generator=$3
tool=$4

. "$(dirname "$0")/scratch.sh"

src=$scratch/src
build=$scratch/build
cp -R "$tree/tests/build/bundle_project" "$src"
resources=$src/Resources
bundle=$build/dist/Probe.app
image=$build/dist/Probe.dmg

build_project() {
  "$cmake" --build "$build" >"$scratch/build.log" 2>&1 ||
    { cat "$scratch/build.log" >&2; fail "the build failed"; }
}

# The file names below a folder, one a line, sorted.
names_below() { (cd "$1" && find . -type f | sort); }

# What the bundle's Resources must hold: every source resource (configured
# ones without ".in"), and the resource that extra/ adds.
expected_resources() {
  { names_below "$resources" | sed 's/\.in$//'; echo ./extra/notes.txt; } | sort
}

check_bundle_and_image() {  # when
  diff <(expected_resources) <(names_below "$bundle/Contents/Resources") >&2 ||
    fail "$1: the bundle's resources are not the source's"
  while read -r name; do
    [[ $name == *.in ]] && continue
    cmp -s "$resources/$name" "$bundle/Contents/Resources/$name" || fail "$1: $name differs from its source"
  done < <(names_below "$resources")
  grep -q '<string>com.example</string>' "$bundle/Contents/Resources/Settings.plist" ||
    fail "$1: Settings.plist was not configured"
  grep -qx 'Made by version 2.3.4.5' "$bundle/Contents/Resources/extra/notes.txt" ||
    fail "$1: the resource added from extra/ is missing or not configured"
  cmp -s "$tool" "$bundle/Contents/Helpers/probe-helper" || fail "$1: the helper is not in the bundle"

  "$tool" attach "$image" -mountpoint "$mount" -nobrowse >/dev/null || fail "$1: cannot attach the image"
  diff -r "$bundle" "$mount/InstallFiles/Probe.app" >&2 || fail "$1: the image does not hold the bundle as built"
  "$tool" detach "$mount" >/dev/null || fail "$1: cannot detach the image"
}

"$cmake" -S "$src" -B "$build" -G "$generator" -DCORVANA_TREE="$tree" -DCORVANA_DISKIMAGE_TOOL="$tool" \
  >"$scratch/configure.log" 2>&1 || { cat "$scratch/configure.log" >&2; fail "the configuration failed"; }
build_project
check_bundle_and_image "first build"

# File times have a resolution the build tools may not see through.
sleep 1
printf '"Subtitle" = "Edited";\n' >>"$resources/en.lproj/Localizable.strings"
printf 'GIF89a-ja-edited' >"$resources/ja.lproj/picture.gif"
build_project
check_bundle_and_image "after the edits"
grep -q '"Subtitle" = "Edited";' "$bundle/Contents/Resources/en.lproj/Localizable.strings" ||
  fail "the edited strings table did not reach the bundle"

sleep 1
rm "$resources/en.lproj/picture.gif"
printf 'new' >"$resources/ja.lproj/added.txt"
build_project
check_bundle_and_image "after a picture was deleted and a file added"
[ ! -e "$bundle/Contents/Resources/en.lproj/picture.gif" ] || fail "the deleted picture is still in the bundle"

# A resource folder left empty goes too.
sleep 1
rm "$resources/en.lproj/Localizable.strings"
build_project
check_bundle_and_image "after emptying en.lproj"
[ ! -e "$bundle/Contents/Resources/en.lproj" ] || fail "the emptied en.lproj is still in the bundle"

before=$(stat -c %Y.%s "$image")
sleep 1
build_project
[ "$(stat -c %Y.%s "$image")" = "$before" ] || fail "a build with nothing changed made the image again"
echo "bundle rules: resources and images follow their sources"
