#!/usr/bin/env bash
# Builds the libFuzzer harnesses of tests/fuzz with clang in build-fuzz and runs
# each in turn on a corpus seeded from tests/fixtures and from disk images made
# by our own tool. An input that crashes a harness is kept in the findings
# folder (one sub-folder per harness); once fixed, it goes to
# tests/fixtures/fuzz/<harness>/, which the reader's damaged-input tests read.
# The corpora stay in build-fuzz/corpus for the next run.
#
# Usage: scripts/fuzz.sh [--seconds N] [--findings DIR] [--build-only] [HARNESS...]
#   N seconds per harness (default 600, or FUZZ_SECONDS); DIR defaults to
#   build-fuzz/findings (or FUZZ_FINDINGS); HARNESS names some of:
#   property_list strings_table disk_image_attach (default all). --build-only
#   builds the harnesses and runs none. JOBS limits the build's parallel jobs.
#   Exit status 1 when a harness found a crash.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${FUZZ_SECONDS:-600}
findings=${FUZZ_FINDINGS:-build-fuzz/findings}
harnesses=()
build_only=false
while [ $# -gt 0 ]; do
  case "$1" in
    --seconds) seconds=$2; shift 2 ;;
    --findings) findings=$2; shift 2 ;;
    --build-only) build_only=true; shift ;;
    -*) echo "usage: $0 [--seconds N] [--findings DIR] [--build-only] [HARNESS...]" >&2; exit 2 ;;
    *) harnesses+=("$1"); shift ;;
  esac
done
[ ${#harnesses[@]} -eq 0 ] && harnesses=(property_list strings_table disk_image_attach)

scripts/packages.sh fuzz
build_dir=build-fuzz
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCORVANA_FUZZ=ON >/dev/null
cmake --build "$build_dir" -j "${JOBS:-$(nproc)}" --target corvana_fuzzers
[ "$build_only" = true ] && exit 0

scratch=$(mktemp -d "${TMPDIR:-/tmp}/corvana-fuzz-run.XXXXXX")
trap 'chmod -R u+w "$scratch" 2>/dev/null; rm -rf "$scratch"' EXIT

# Small images of our own: every kind of entry a volume may hold.
seed_images() {
  local tree=$scratch/tree tool=$build_dir/tools/diskimage/corvana-diskimage
  mkdir -p "$tree/one/Contents/MacOS" "$tree/two"
  printf 'a' >"$tree/one/file"
  printf '#!/bin/sh\n' >"$tree/one/Contents/MacOS/run" && chmod 755 "$tree/one/Contents/MacOS/run"
  ln -s MacOS/run "$tree/one/Contents/link"
  printf '日本語' >"$tree/two/日本語"
  ln "$tree/two/日本語" "$tree/two/hard"
  "$tool" create -srcfolder "$tree/one" -volname One "$1/one.dmg" >/dev/null
  "$tool" create -srcfolder "$tree/two" "$1/two.dmg" >/dev/null
  cp tests/fixtures/dmg/*.dmg "$1/"
}

seed() {
  local corpus=$build_dir/corpus/$1
  mkdir -p "$corpus"
  case "$1" in
    property_list) cp tests/fixtures/bplist/* tests/fixtures/xmlplist/* "$corpus/" ;;
    strings_table) find tests/fixtures/strings tests/fixtures/bplist tests/fixtures/xmlplist -type f \
                     -exec cp {} "$corpus/" \; ;;
    disk_image_attach) seed_images "$corpus" ;;
    *) echo "$0: no harness named $1" >&2; exit 2 ;;
  esac
  # What once crashed a harness stays in its corpus.
  if [ -d "tests/fixtures/fuzz/$1" ]; then
    cp tests/fixtures/fuzz/"$1"/* "$corpus/"
  fi
}

found=0
for name in "${harnesses[@]}"; do
  seed "$name"
  mkdir -p "$findings/$name"
  options=(-max_total_time="$seconds" -timeout=30 -print_final_stats=1 -artifact_prefix="$findings/$name/")
  # The readers log a line for many damaged inputs; the fuzzer's own report still shows.
  [ "$name" != disk_image_attach ] && options+=(-close_fd_mask=2)
  echo "== ${name}_fuzz for $seconds s =="
  if ! TMPDIR=$scratch "$build_dir/tests/fuzz/${name}_fuzz" "${options[@]}" "$build_dir/corpus/$name"; then
    echo "${name}_fuzz found a crash: $(ls "$findings/$name")" >&2
    found=1
  fi
done
exit $found
