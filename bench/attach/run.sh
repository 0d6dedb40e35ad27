#!/bin/sh
# Times the disk-image tool's attach against bsdtar -xf on the same images
# (5000 files of 200 MB in all, and one 200 MB file), RUNS times each.
# Usage: bench/attach/run.sh [BUILD_DIR] [RUNS] [WORK_FOLDER]
# BUILD_DIR (build-bench by default) must hold attach_bench: scripts/bench.sh
# builds it, or cmake --build BUILD_DIR --target attach_bench.
set -eu
programs="attach_bench:bench/attach/attach_bench"
baselines="bsdtar:libarchive-tools"
. "$(dirname "$0")/../common.sh"
bench_start "$@"
exec "$build/bench/attach/attach_bench" "${3:-${TMPDIR:-/tmp}}" "${2:-5}"
