#!/usr/bin/env bash
# Each folder includes only the folders and libraries that its layer may use:
#   platform/          platform/; libplist, libcurl, libuuid, libsodium
#   ui/                ui/, platform/; Qt
#   Common/            Common/, platform/
#   Corvana/           Corvana/, Common/, ui/, platform/; Qt
#   SetupCorvana/      SetupCorvana/, Common/, ui/, platform/; Qt
#   UninstallCorvana/  UninstallCorvana/, ui/, platform/; Qt
#   tools/             tools/, platform/; libarchive, cpp-httplib, Qt (the picture finder)
#   sample/            none of ours; Qt
# (tests/ and bench/ may use everything). The system's own headers (<unistd.h>,
# <sys/*.h>, <fcntl.h>, <dirent.h>, ...) are for platform/ and tools/ only, and
# for the few files named below, each with its reason. Inside platform/ each
# source X.cpp is the source of its own header X.h, which it includes first, and
# no include runs back up: X.h with X.cpp is one unit, and the units include
# each other without a loop. Prints each include that crosses.
# Usage: include_layering_test.sh <source tree>
set -euo pipefail
cd "$1"

declare -A folders_allowed=(
  [platform]="platform"
  [ui]="ui platform"
  [Common]="Common platform"
  [Corvana]="Corvana Common ui platform"
  [SetupCorvana]="SetupCorvana Common ui platform"
  [UninstallCorvana]="UninstallCorvana ui platform"
  [tools]="tools platform"
  [sample]=""
)
ours="platform ui Common Corvana SetupCorvana UninstallCorvana tools sample tests bench"

# Library headers by the pattern of their include name, and the folders that may use them.
declare -A library_users=(
  ['^Q[A-Za-z]*(/|$)']="ui Corvana SetupCorvana UninstallCorvana tools sample"
  ['^(curl|plist|uuid)/']="platform"
  ['^sodium\.h$']="platform"
  ['^(archive|archive_entry|httplib)\.h$']="tools"
)

# Folders that make system calls of their own.
system_header_folders="platform tools"
# Files elsewhere that do, with the system headers each may include and why.
declare -A system_header_exceptions=(
  # The stand-in for alerts in the tests: it writes an alert once (O_EXCL) and
  # claims the next free number with link(2), which fails only on a name already
  # taken; a protocol shared with the tests' answerer, no service of the programs.
  [ui/AlertFileExchange.cpp]="fcntl.h unistd.h"
)

contains() {  # word, list
  local item
  for item in $2; do [ "$item" = "$1" ] && return 0; done
  return 1
}

include_line='^[[:space:]]*#[[:space:]]*include[[:space:]]*([<"])([^">]+)[">]'
crossings=0
cross() {  # where, include, why
  echo "$1: #include $2: $3" >&2
  crossings=$((crossings + 1))
}

for folder in "${!folders_allowed[@]}"; do
  while IFS= read -r hit; do
    file=${hit%%:*}
    rest=${hit#*:}
    where=$file:${rest%%:*}
    text=${rest#*:}
    [[ $text =~ $include_line ]] || continue
    bracket=${BASH_REMATCH[1]}
    name=${BASH_REMATCH[2]}
    first=${name%%/*}
    if [[ $name == ../* ]]; then
      cross "$where" "$name" "a path out of the folder; include by the folder's name"
    elif [[ $name == */* ]] && contains "$first" "$ours" && ! contains "$first" "${folders_allowed[$folder]}"; then
      cross "$where" "$name" "$folder/ may include ${folders_allowed[$folder]:-none of our folders}"
    fi
    library=
    for pattern in "${!library_users[@]}"; do
      [[ $name =~ $pattern ]] || continue
      library=yes
      if ! contains "$folder" "${library_users[$pattern]}"; then
        cross "$where" "$name" "only ${library_users[$pattern]} may use this library"
      fi
    done
    if [[ $bracket == '<' && $name == *.h && -z $library ]] && ! contains "$folder" "$system_header_folders" &&
      ! contains "$name" "${system_header_exceptions[$file]:-}"; then
      cross "$where" "$name" "a system header: only platform/ and tools/ make system calls, and the files this test names with a reason"
    fi
  done < <(grep -rnE --include='*.cpp' --include='*.h' --include='*.inc' '^[[:space:]]*#[[:space:]]*include' "$folder" || true)
done

# The units of platform/ (X.h with X.cpp) and the platform headers each includes.
platform_unit_includes() {
  local file unit used
  for file in platform/*.h platform/*.cpp; do
    unit=$(basename "${file%.*}")
    for used in $(sed -nE 's|^[[:space:]]*#[[:space:]]*include[[:space:]]*"platform/([^"/]+)\.h".*|\1|p' "$file"); do
      [ "$used" != "$unit" ] && echo "$unit $used"
    done
  done
  return 0
}

for source in platform/*.cpp; do
  header=${source%.cpp}.h
  first=$(grep -m1 -E "$include_line" "$source" || true)
  [[ $first =~ $include_line && ${BASH_REMATCH[2]} == "$header" ]] ||
    cross "$source:1" "${BASH_REMATCH[2]:-nothing}" "a source of platform/ includes its own header $header first"
done
if ! loop=$(platform_unit_includes | tsort 2>&1 >/dev/null); then
  cross "platform/" "$(echo "$loop" | sed -n 's/^tsort: //p' | tail -n +2 | xargs)" "these units of platform/ include each other in a loop"
fi

if [ "$crossings" -ne 0 ]; then
  echo "FAIL: $crossings includes cross the layering " >&2
  exit 1
fi
echo "include layering: every folder includes only what its layer may use"
