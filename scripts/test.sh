#!/usr/bin/env bash
# Builds everything and runs every test. In CI (CI=true) or with --sanitize, the
# same tests run a second time in a build with AddressSanitizer and
# UndefinedBehaviorSanitizer. In CI the URL, downloader and run-loop tests then run
# a third time under ThreadSanitizer, and (in CI or with --fuzz) each fuzz harness
# runs for 30 seconds (scripts/fuzz.sh, which builds them with clang).
#
# Most of a test run is spent taking turns (the tests that share the machine's
# lock files, processes and port run one at a time), so the later stages are
# built meanwhile, at a lower priority, and the fuzz harnesses run beside the
# sanitizer tests. A stage's output is shown once it is waited for.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/packages.sh test

jobs=$(nproc)
sanitize=${CI:-false}
thread_sanitizer=${CI:-false}
fuzz=${CI:-false}
for argument in "$@"; do
  case "$argument" in
    --sanitize) sanitize=true ;;
    --fuzz) fuzz=true ;;
  esac
done

logs=$(mktemp -d "${TMPDIR:-/tmp}/corvana-test-logs.XXXXXX")
background=()
# Whatever still runs in the background when this script ends goes with it.
stop_background() {
  local pid
  for pid in "${background[@]}"; do kill -- -"$pid" 2>/dev/null || true; done
  rm -rf "$logs"
}
trap stop_background EXIT

# start_in_background NAME FUNCTION: runs the function in a process group of its
# own at a lower priority, its output kept for wait_for.
start_in_background() {
  local name=$1 function=$2
  export -f "$function" configure_suite build_suite
  export jobs sanitize thread_sanitizer fuzz
  setsid nice -n 10 bash -euo pipefail -c "$function" >"$logs/$name" 2>&1 &
  background+=($!)
  eval "${name}_pid=$!"
}

# wait_for NAME: waits for what start_in_background started, shows its output,
# and fails when it failed.
wait_for() {
  local name=$1 pid_variable="${1}_pid" status=0
  wait "${!pid_variable}" || status=$?
  cat "$logs/$name"
  return "$status"
}

configure_suite() {
  local build_dir=$1 build_type=$2; shift 2
  # The demo shares the build folder and turns the tests off in its cache.
  cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE="$build_type" -DCORVANA_BUILD_TESTS=ON "$@" >/dev/null
}

build_suite() {
  configure_suite "$@"
  cmake --build "$1" -j "$jobs"
}

run_suite() {
  (cd "$1" && QT_QPA_PLATFORM=offscreen ctest --output-on-failure --no-tests=error -j "$jobs" --timeout 120)
}

# What the stages after the release tests run. The "tsan" presets name the
# programs of the URL, downloader and run-loop tests (only those, to keep CI
# short), the tests to run and the suppressions.
build_later_stages() {
  if [ "$sanitize" = true ]; then
    echo "== the build with AddressSanitizer and UndefinedBehaviorSanitizer =="
    build_suite build-sanitize Debug -DCORVANA_SANITIZE=ON
  fi
  if [ "$fuzz" = true ]; then
    echo "== the fuzz harnesses =="
    JOBS=$jobs scripts/fuzz.sh --build-only
  fi
  if [ "$thread_sanitizer" = true ]; then
    echo "== the build with ThreadSanitizer =="
    cmake --preset tsan >/dev/null
    cmake --build --preset tsan -j "$jobs"
  fi
}

run_fuzz_harnesses() {
  scripts/fuzz.sh --seconds 30
}

build_suite build RelWithDebInfo
start_in_background later_builds build_later_stages
run_suite build
wait_for later_builds

if [ "$fuzz" = true ]; then
  start_in_background fuzz_runs run_fuzz_harnesses
fi
if [ "$sanitize" = true ]; then
  echo "== the same tests with AddressSanitizer and UndefinedBehaviorSanitizer =="
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    run_suite build-sanitize
fi
if [ "$thread_sanitizer" = true ]; then
  echo "== the URL, downloader and run-loop tests with ThreadSanitizer =="
  ctest --preset tsan -j "$jobs"
fi
if [ "$fuzz" = true ]; then
  echo "== each fuzz harness for a short while =="
  wait_for fuzz_runs
fi
