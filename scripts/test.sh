#!/usr/bin/env bash
# Builds everything and runs every test. In CI (CI=true) or with --sanitize, the
# same tests run a second time in a build with AddressSanitizer and
# UndefinedBehaviorSanitizer. In CI the URL, downloader and run-loop tests then run
# a third time under ThreadSanitizer, and (in CI or with --fuzz) each fuzz harness
# runs for 30 seconds (scripts/fuzz.sh, which builds them with clang).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/packages.sh test

jobs=$(nproc)
sanitize=${CI:-false}
fuzz=${CI:-false}
for argument in "$@"; do
  case "$argument" in
    --sanitize) sanitize=true ;;
    --fuzz) fuzz=true ;;
  esac
done

run_suite() {
  local build_dir=$1 build_type=$2; shift 2
  # The demo shares the build folder and turns the tests off in its cache.
  cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE="$build_type" -DCORVANA_BUILD_TESTS=ON "$@" >/dev/null
  cmake --build "$build_dir" -j "$jobs"
  (cd "$build_dir" && QT_QPA_PLATFORM=offscreen ctest --output-on-failure --no-tests=error -j "$jobs" --timeout 120)
}

# The URL, downloader and run-loop tests, where threads hand work to each other,
# under ThreadSanitizer. The "tsan" presets name the programs to build (only
# those, to keep CI short), the tests to run and the suppressions.
run_thread_sanitizer_suite() {
  cmake --preset tsan >/dev/null
  cmake --build --preset tsan -j "$jobs"
  ctest --preset tsan -j "$jobs"
}

run_suite build RelWithDebInfo
if [ "$sanitize" = true ]; then
  echo "== the same tests with AddressSanitizer and UndefinedBehaviorSanitizer =="
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    run_suite build-sanitize Debug -DCORVANA_SANITIZE=ON
fi
if [ "${CI:-false}" = true ]; then
  echo "== the URL, downloader and run-loop tests with ThreadSanitizer =="
  run_thread_sanitizer_suite
fi
if [ "$fuzz" = true ]; then
  echo "== each fuzz harness for a short while =="
  JOBS=$jobs scripts/fuzz.sh --seconds 30
fi
