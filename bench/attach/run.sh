#!/bin/sh
# Builds the disk-image tool and its attach benchmark (optimised) and runs it.
# Usage: bench/attach/run.sh [work folder] [runs]
set -e
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
build_dir="${BENCH_BUILD_DIR:-$source_dir/build-diskimage-release}"
cmake -S "$source_dir" -B "$build_dir" -DCMAKE_BUILD_TYPE=Release -DCORVANA_BUILD_TESTS=OFF >/dev/null
cmake --build "$build_dir" --target bench_attach -j8 >/dev/null
exec "$build_dir/bench/attach/bench_attach" "$@"
