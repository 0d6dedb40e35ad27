# Sourced by every bench/*/run.sh. Before calling bench_start "$@", a run.sh sets
#   programs   "target:path" pairs: the CMake targets it runs and where they land
#              in the build folder
#   baselines  "command:package" pairs: the commands it times ours against and
#              the Debian packages they come in
#
# bench_start takes the run.sh's first argument:
#   --targets   prints the CMake targets, one a line, and ends the script
#               (scripts/bench.sh builds those of every benchmark in one go)
#   --packages  prints "command package" for each baseline and ends the script
#   otherwise   the build folder (build-bench by default): checks that the
#               programs are built there and the baselines installed, and sets
#               $build to its absolute path.
#
# Besides its own lines, each benchmark prints one machine-readable line per
# figure on standard output, its fields separated by tabs:
#   bench-result figure=… baseline=… runs=N ours_s=S baseline_s=S ratio=R
#                ratio_of=time|throughput peak_kb=K
# ours_s and baseline_s are the benchmark's medians over its runs (in seconds).
# ratio is our time over the baseline's when ratio_of=time (lower is better),
# our throughput over the baseline's when ratio_of=throughput (higher is
# better). peak_kb is the peak resident size of our program (ru_maxrss, the
# figure /usr/bin/time -v reports), the largest over the runs.

bench_source_dir=$(cd "$(dirname "$0")/../.." && pwd)
bench_name=$(basename "$(cd "$(dirname "$0")" && pwd)")

bench_start() {
    case "${1:-}" in
        --targets)
            for pair in $programs; do echo "${pair%%:*}"; done
            exit 0 ;;
        --packages)
            for pair in $baselines; do echo "${pair%%:*} ${pair#*:}"; done
            exit 0 ;;
    esac
    wanted_build=${1:-$bench_source_dir/build-bench}
    if ! build=$(cd "$wanted_build" 2>/dev/null && pwd); then
        echo "bench/$bench_name: no build folder $wanted_build (scripts/bench.sh makes build-bench)" >&2
        exit 2
    fi
    for pair in $baselines; do
        if ! command -v "${pair%%:*}" >/dev/null 2>&1; then
            echo "bench/$bench_name: ${pair%%:*} is missing: install the Debian package ${pair#*:}" >&2
            exit 3
        fi
    done
    for pair in $programs; do
        if [ ! -x "$build/${pair#*:}" ]; then
            echo "bench/$bench_name: missing $build/${pair#*:}; build it with:" >&2
            echo "  cmake --build $build --target ${pair%%:*}" >&2
            exit 2
        fi
    done
    build_type=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$build/CMakeCache.txt" 2>/dev/null)
    if [ "$build_type" != Release ]; then
        echo "bench/$bench_name: note: $build is a ${build_type:-default} build, not Release" >&2
    fi
}

# bench_signed_bundle BUNDLE PROGRAM PUBLIC_KEY_FILE [MANIFEST_URL]: copies
# PROGRAM into the bundle BUNDLE (X.app), whose settings carry the public key
# (and the release manifest to read, its serial kept below $HOME), so that the
# copy checks each file's signature as the launcher does; prints the copy's path.
bench_signed_bundle() {
    mkdir -p "$1/Contents/MacOS" "$1/Contents/Resources"
    manifest_settings=
    if [ -n "${4:-}" ]; then
        manifest_settings="<key>ReleaseManifest</key><string>$4</string>
	<key>ReleaseManifestLocal</key><string>/bench-manifest.plist</string>"
    fi
    cat > "$1/Contents/Resources/Settings.plist" <<EOF
<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0">
<dict>
	<key>PackagePublicKey</key>
	<string>$(cat "$3")</string>
	$manifest_settings
</dict>
</plist>
EOF
    cp "$2" "$1/Contents/MacOS/"
    echo "$1/Contents/MacOS/$(basename "$2")"
}
