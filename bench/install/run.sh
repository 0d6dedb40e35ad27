#!/bin/sh
# Installs a package of MEGABYTES in FILES files with the whole installer
# (SetupCorvana -updater) and unpacks the same image with bsdtar -xf, RUNS times
# each, then times the installation's stages one by one.
# Usage: bench/install/run.sh [BUILD_DIR] [MEGABYTES] [FILES] [RUNS]
# BUILD_DIR (build-bench by default) must hold install_bench and the installer
# it uses: scripts/bench.sh builds them, or cmake --build BUILD_DIR --target install_bench.
set -eu
programs="install_bench:bench/install/install_bench"
baselines="bsdtar:libarchive-tools"
. "$(dirname "$0")/../common.sh"
bench_start "$@"
exec "$build/bench/install/install_bench" "${2:-200}" "${3:-5000}" "${4:-5}"
