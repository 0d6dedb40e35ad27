#!/bin/sh
# Times the disk-image tool's attach against bsdtar -xf on the same images
# (5000 files of 200 MB in all, and one 200 MB file), RUNS times each.
# Usage: bench/attach/run.sh [BUILD_DIR] [RUNS] [WORK_FOLDER]
# BUILD_DIR (build-bench by default) must hold bench_attach: scripts/bench.sh
# builds it, or cmake --build BUILD_DIR --target bench_attach.
set -eu
programs="bench_attach:bench/attach/bench_attach"
baselines="bsdtar:libarchive-tools"
. "$(dirname "$0")/../common.sh"
bench_start "$@"
exec "$build/bench/attach/bench_attach" "${3:-${TMPDIR:-/tmp}}" "${2:-5}"
