#!/usr/bin/env bash
# The include layering test refuses what it is there to refuse: on a copy of the
# source folders, each fault of the table below (one line added to one file)
# makes it fail with its reason, and the copy without a fault passes.
# Usage: include_layering_refusals_test.sh <source tree>
set -euo pipefail

tree=$1
tool=true  # scratch.sh detaches no image here
. "$(dirname "$0")/scratch.sh"

folders="platform ui Common Corvana SetupCorvana UninstallCorvana tools sample"
layering_test=$tree/tests/build/include_layering_test.sh

fresh_copy() {
  rm -rf "$scratch/src"
  mkdir "$scratch/src"
  for folder in $folders; do cp -R "$tree/$folder" "$scratch/src/"; done
}

# case | file | line | the line added there | what the test must say
faults=(
  "system header in Common/|Common/Trace.h|2|#include <sys/stat.h>|a system header"
  "system header not named for its file|ui/AlertFileExchange.cpp|2|#include <dirent.h>|a system header"
  "C header instead of its C++ form|Corvana/Utility.cpp|2|#include <stdlib.h>|a system header"
  "folder above its layer|Common/Trace.h|2|#include \"ui/Alert.h\"|Common/ may include"
  "units of platform/ in a loop|platform/UrlTransfer.h|2|#include \"platform/UrlGatheredRequest.h\"|include each other in a loop"
  "source not opening with its header|platform/Uuid.cpp|1|#include <string>|includes its own header"
)

fresh_copy
bash "$layering_test" "$scratch/src" >"$scratch/out" 2>&1 || { cat "$scratch/out" >&2; fail "the copy without a fault fails"; }

for fault in "${faults[@]}"; do
  IFS='|' read -r name file line text reason <<<"$fault"
  fresh_copy
  [ -f "$scratch/src/$file" ] || fail "$name: $file is not in the tree"
  sed -i "${line}i $text" "$scratch/src/$file"
  if bash "$layering_test" "$scratch/src" >"$scratch/out" 2>&1; then
    fail "$name: the layering test passed"
  fi
  grep -qF "$reason" "$scratch/out" ||
    { cat "$scratch/out" >&2; fail "$name: the layering test failed without saying \"$reason\""; }
done
echo "include layering: each fault of the table is refused with its reason"
