#!/bin/sh
# Builds and runs the installation benchmark. Usage:
#   bench/install/run.sh [build folder] [megabytes] [files]
set -eu
here=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-"$here/build"}
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build" --target install_bench -j"$(nproc)" >/dev/null
exec "$build/bench/install/install_bench" "${2:-200}" "${3:-5000}"
