#!/usr/bin/env bash
# Installs the built tree into a scratch prefix and packs it as a Debian package
# into a scratch folder, then checks:
#   - the three desktop entries pass desktop-file-validate, name a command of the
#     prefix and an icon that the prefix has at every size;
#   - the prefix is complete (the bundles whole, as in the build's dist folder)
#     and movable (its links are relative);
#   - the .deb is corvana_<version>_<arch>.deb and holds exactly the prefix's
#     files below /usr, with the same contents, links and modes;
#   - both are stripped (the launcher inside the installer's archive too), the
#     package has its copyright, changelog, a manual page for every command and
#     an AppStream description that appstreamcli accepts, and lintian finds no
#     error in it;
#   - every command answers --help and --version with status 0.
# The build folder's install manifest, which installing and packing rewrite, is
# put back as it was; nothing else in the build folder is written.
# Usage: packaging_test.sh <build dir> <cmake> <cpack> <product version>
set -euo pipefail

build_dir=$1
cmake=$2
cpack=$3
version=$4

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

need_tool() {  # tool, Debian package
  command -v "$1" >/dev/null ||
    fail "$1 is missing: install the Debian package $2 (apt-get install $2, or scripts/packages.sh test)"
}
need_tool desktop-file-validate desktop-file-utils
need_tool dpkg-deb dpkg
need_tool dpkg-shlibdeps dpkg-dev
need_tool file file
need_tool lintian lintian
need_tool appstreamcli appstream

executable_file() { [ -f "$1" ] && [ -x "$1" ]; }

programs=(corvana:Corvana corvana-setup:SetupCorvana corvana-uninstall:UninstallCorvana)
icon_sizes=(48 64 128 256)

scratch=$(mktemp -d "${TMPDIR:-/tmp}/corvana-packaging-XXXXXX")
manifest="$build_dir/install_manifest.txt"
had_manifest=false
if [ -e "$manifest" ]; then
  cp -p "$manifest" "$scratch/install_manifest.saved"
  had_manifest=true
fi
restore() {
  if [ "$had_manifest" = true ]; then
    mv -f "$scratch/install_manifest.saved" "$manifest"
  else
    rm -f "$manifest"
  fi
  rm -rf "$scratch"
}
trap restore EXIT

# --- the prefix --------------------------------------------------------------
"$cmake" --install "$build_dir" --strip --prefix "$scratch/prefix" >"$scratch/install.log" 2>&1 ||
  { cat "$scratch/install.log" >&2; fail "cmake --install failed"; }
# It must work wherever it is put.
mv "$scratch/prefix" "$scratch/moved"
prefix="$scratch/moved"

absolute_links=$(cd "$prefix" && find . -type l -lname '/*')
[ -z "$absolute_links" ] || fail "absolute links in the prefix: $absolute_links"

for entry in "${programs[@]}"; do
  bundle="$prefix/lib/corvana/${entry#*:}.app"
  # The bundle is the build's, whole: the same files, the same contents but for
  # the stripped programs and the archive made of stripped programs.
  diff <(cd "$build_dir/dist/${entry#*:}.app" && find . ! -name '*.part' | LC_ALL=C sort) \
       <(cd "$bundle" && find . | LC_ALL=C sort) >"$scratch/bundle.diff" ||
    { cat "$scratch/bundle.diff" >&2; fail "${entry#*:}.app in the prefix has other files than the built one"; }
  while IFS= read -r path; do
    case "$(file -b "$bundle/$path")" in
      ELF*) file -b "$bundle/$path" | grep -q ', stripped' || fail "${entry#*:}.app/$path is not stripped" ;;
      *) [ "${path##*/}" = Archive.dmg ] || cmp -s "$build_dir/dist/${entry#*:}.app/$path" "$bundle/$path" ||
           fail "${entry#*:}.app/$path differs from the built one" ;;
    esac
  done < <(cd "$bundle" && find . -type f ! -name '*.part')
  executable="$bundle/Contents/MacOS/${entry#*:}"
  executable_file "$executable" || fail "no executable $executable"
  command="$prefix/bin/${entry%%:*}"
  if [ "${entry%%:*}" = corvana ]; then
    executable_file "$command" || fail "no command $command"  # it chooses the launcher to start
  else
    [ -L "$command" ] || fail "$command is not a link"
    [ "$(readlink -f "$command")" = "$(readlink -f "$executable")" ] ||
      fail "$command leads to $(readlink -f "$command"), not to $executable"
  fi
done

launcher="$prefix/lib/corvana/Corvana.app/Contents"
for file in Info.plist Resources/Settings.plist; do
  [ -s "$launcher/$file" ] || fail "the launcher's bundle has no $file"
done
grep -q '<string>Corvana</string>' "$launcher/Info.plist" || fail "the launcher's Info.plist names no Corvana"
for file in MacOS/Corvana Helpers/corvana-diskimage; do
  executable_file "$launcher/$file" || fail "the launcher's bundle has no executable $file"
done
[ -s "$prefix/lib/corvana/SetupCorvana.app/Contents/Resources/Archive.dmg" ] ||
  fail "the installer's bundle has no Archive.dmg"
for tool in corvana-diskimage corvana-update-server corvana-sign corvana-publish; do
  executable_file "$prefix/bin/$tool" || fail "no tool bin/$tool"
done

# --- the desktop entries and icons ----------------------------------------------
png_side() {  # width and height from the PNG header, "<w>x<h>"
  local header
  header=$(od -An -tx1 -j16 -N8 "$1" | tr -d ' \n')
  echo "$((16#${header:0:8}))x$((16#${header:8:8}))"
}
for entry in "${programs[@]}"; do
  name=${entry%%:*}
  desktop="$prefix/share/applications/$name.desktop"
  [ -f "$desktop" ] || fail "no desktop entry $name.desktop"
  desktop-file-validate "$desktop" >"$scratch/validate.log" 2>&1 ||
    { cat "$scratch/validate.log" >&2; fail "$name.desktop is not valid"; }
  for key in 'Name\[ja\]' 'GenericName\[ja\]' 'Comment\[ja\]'; do
    grep -q "^$key=." "$desktop" || fail "$name.desktop has no $key"
  done
  exec_command=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$desktop")
  [ "$exec_command" = "$name" ] || fail "$name.desktop runs '$exec_command', not $name"
  [ -x "$prefix/bin/$exec_command" ] || fail "$name.desktop runs $exec_command, which the prefix lacks"
  icon=$(sed -n 's/^Icon=//p' "$desktop")
  [ -n "$icon" ] || fail "$name.desktop names no icon"
  svg="$prefix/share/icons/hicolor/scalable/apps/$icon.svg"
  grep -q '<svg' "$svg" 2>/dev/null || fail "no scalable icon $icon.svg"
  for n in "${icon_sizes[@]}"; do
    png="$prefix/share/icons/hicolor/${n}x${n}/apps/$icon.png"
    [ -f "$png" ] || fail "no ${n}x${n} icon $icon.png"
    [ "$(png_side "$png")" = "${n}x${n}" ] || fail "$png is $(png_side "$png"), not ${n}x${n}"
  done
done

# --- the Debian package ----------------------------------------------------------
(cd "$scratch" && "$cpack" -G DEB -B "$scratch/package" --config "$build_dir/CPackConfig.cmake") \
  >"$scratch/cpack.log" 2>&1 || { cat "$scratch/cpack.log" >&2; fail "cpack -G DEB failed"; }
deb="$scratch/package/corvana_${version}_$(dpkg --print-architecture).deb"
[ -f "$deb" ] || fail "no $(basename "$deb"); cpack made: $(cd "$scratch/package" && ls)"

[ "$(dpkg-deb -f "$deb" Package)" = corvana ] || fail "the package is not named corvana"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "the package's version is not $version"
[ -n "$(dpkg-deb -f "$deb" Maintainer)" ] || fail "the package names no maintainer"
depends=$(dpkg-deb -f "$deb" Depends)
for package in xdg-utils libqt6widgets6 libc6; do
  [[ ", $depends," == *", $package"[\ ,]* ]] || fail "the package does not depend on $package: $depends"
done

dpkg -x "$deb" "$scratch/root"
outside=$(cd "$scratch/root" && find . -mindepth 1 -maxdepth 1 ! -name usr)
[ -z "$outside" ] || fail "the package has files outside /usr: $outside"

list_files() { (cd "$1" && find . -mindepth 1 ! -type d | LC_ALL=C sort); }
list_files "$prefix" >"$scratch/prefix.list"
list_files "$scratch/root/usr" >"$scratch/package.list"
[ -s "$scratch/prefix.list" ] || fail "the prefix is empty"
diff "$scratch/prefix.list" "$scratch/package.list" >"$scratch/lists.diff" ||
  { cat "$scratch/lists.diff" >&2; fail "the package's files below /usr (>) are not the prefix's (<)"; }
while IFS= read -r path; do
  installed="$prefix/$path"
  packed="$scratch/root/usr/$path"
  if [ -L "$installed" ]; then
    { [ -L "$packed" ] && [ "$(readlink "$packed")" = "$(readlink "$installed")" ]; } ||
      fail "the package's $path is not the link to $(readlink "$installed")"
  elif [ "${path##*/}" != Archive.dmg ]; then  # an image holds the time it was made
    cmp -s "$installed" "$packed" || fail "the package's $path differs from the installed one"
  fi
  if [ ! -L "$installed" ]; then
    [ "$(stat -c %a "$installed")" = "$(stat -c %a "$packed")" ] ||
      fail "the package's $path has mode $(stat -c %a "$packed"), the installed one $(stat -c %a "$installed")"
  fi
done <"$scratch/prefix.list"

# --- stripped, documented, as Debian expects ----------------------------------
usr=$scratch/root/usr
while IFS= read -r path; do
  if [[ $(file -b "$usr/$path") == ELF* ]]; then
    file -b "$usr/$path" | grep -q ', stripped' || fail "the package's $path is not stripped"
  fi
done <"$scratch/package.list"
# The launcher that the installer puts into a home is stripped too.
"$usr/bin/corvana-diskimage" attach "$usr/lib/corvana/SetupCorvana.app/Contents/Resources/Archive.dmg" \
  -mountpoint "$scratch/archive" -nobrowse || fail "cannot attach the package's Archive.dmg"
archived=$(file -b "$scratch/archive/InstallFiles/Corvana.app/Contents/MacOS/Corvana")
"$usr/bin/corvana-diskimage" detach "$scratch/archive"
[[ $archived == *', stripped'* ]] || fail "the launcher inside Archive.dmg is not stripped: $archived"
[ -s "$usr/share/doc/corvana/copyright" ] || fail "the package has no copyright file"
zcat "$usr/share/doc/corvana/changelog.gz" | head -n 1 | grep -q "^corvana ($version) " ||
  fail "the package's changelog does not begin with version $version"
for command in corvana corvana-setup corvana-uninstall corvana-diskimage corvana-update-server corvana-sign \
  corvana-publish; do
  zcat "$usr/share/man/man1/$command.1.gz" | grep -q '^\.TH ' || fail "no manual page for $command"
  # --help and --version print and end, before the command's own rules (no window, no installation).
  for option in --help --version; do
    answer=$(env -u DISPLAY QT_QPA_PLATFORM=none HOME="$scratch/nohome" timeout 10 "$usr/bin/$command" "$option") ||
      fail "$command $option did not end with status 0"
    [[ $answer == *"$command"* ]] || fail "$command $option printed: $answer"
  done
done
[ ! -e "$scratch/nohome" ] || fail "a command's --help or --version wrote into the home folder"
[ "$("$usr/bin/corvana" --version)" = "corvana $version" ] || fail "corvana --version does not say $version"
metainfo=$(ls "$usr"/share/metainfo/*.metainfo.xml 2>/dev/null | head -n 1)
[ -n "$metainfo" ] || fail "the package has no AppStream metainfo"
appstreamcli validate --no-net "$metainfo" >"$scratch/appstream.log" 2>&1 ||
  { cat "$scratch/appstream.log" >&2; fail "appstreamcli does not accept $(basename "$metainfo")"; }
lintian --tag-display-limit 0 "$deb" >"$scratch/lintian.log" 2>&1 || true
if grep -q '^E: ' "$scratch/lintian.log"; then
  cat "$scratch/lintian.log" >&2
  fail "lintian finds errors in the package"
fi

echo "packaging: $(wc -l <"$scratch/prefix.list") files installed and packed alike in $(basename "$deb")"
