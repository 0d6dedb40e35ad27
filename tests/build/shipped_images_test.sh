#!/usr/bin/env bash
# The build tree as it stands: each bundle's resources are the files its build
# lists for it (the source resources and the configured ones), with nothing
# else but the disk images made into it, and each disk image holds the
# bundles and files that it is made of, as they are now.
# Usage: shipped_images_test.sh <build dir> <disk-image tool> <version> <next version>
set -euo pipefail

build=$1
tool=$2
version=$3
next=$4
dist=$build/dist
stage=$build/packages/next

. "$(dirname "$0")/scratch.sh"

for program in Corvana SetupCorvana UninstallCorvana VelquinClient; do
  list=$(find "$build" -maxdepth 3 -name "$program.resources.list" | head -n 1)
  [ -n "$list" ] || fail "no resource list for $program in $build"
  resources=$dist/$program.app/Contents/Resources
  expected=$scratch/$program.expected
  : >"$expected"
  while IFS=$'\t' read -r name source; do
    [ -n "$name" ] || continue
    echo "./$name" >>"$expected"
    cmp -s "$source" "$resources/$name" || fail "$program.app: $name is not its source $source"
  done <"$list"
  [ -d "$resources" ] || continue
  diff <(sort "$expected") <(cd "$resources" && find . -type f -not -name '*.dmg' | sort) >&2 ||
    fail "$program.app: its resources are not the ones its build lists"
done

# image, then pairs of a path in the image and what it must be
images=(
  "$dist/SetupCorvana.app/Contents/Resources/Archive.dmg
     InstallFiles/Corvana.app $dist/Corvana.app
     InstallFiles/UninstallCorvana.app $dist/UninstallCorvana.app
     install_settings.plist $build/packages/Corvana/install_settings.plist"
  "$dist/server/CorvanaUpdater_$version.dmg
     SetupCorvana.app $dist/SetupCorvana.app"
  "$dist/VelquinClient.dmg
     InstallFiles/VelquinClient.app $dist/VelquinClient.app"
  "$stage/Archive.dmg
     InstallFiles/Corvana.app $stage/Corvana.app
     InstallFiles/UninstallCorvana.app $stage/UninstallCorvana.app
     install_settings.plist $stage/install_settings.plist"
  "$dist/server-update/CorvanaUpdater_$next.dmg
     SetupCorvana.app $stage/SetupCorvana.app"
)
for entry in "${images[@]}"; do
  read -r -a fields <<<"$(echo $entry)"
  image=${fields[0]}
  "$tool" attach "$image" -mountpoint "$mount" -nobrowse >/dev/null || fail "cannot attach $image"
  for ((i = 1; i < ${#fields[@]}; i += 2)); do
    diff -r "${fields[i + 1]}" "$mount/${fields[i]}" >&2 ||
      fail "$image: ${fields[i]} is not ${fields[i + 1]} as built"
  done
  "$tool" detach "$mount" >/dev/null || fail "cannot detach $image"
done
for feed in server server-update; do
  cmp -s "$dist/VelquinClient.dmg" "$dist/$feed/VelquinClient.dmg" || fail "$feed/VelquinClient.dmg is not the built one"
done
echo "shipped images: the bundles hold their resources and the images hold the bundles as built"
