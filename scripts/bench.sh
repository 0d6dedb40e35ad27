#!/usr/bin/env bash
# Builds what the benchmarks need in one optimised build folder (build-bench,
# Release, tests off), runs every benchmark of bench/ (each folder's run.sh)
# against it, and prints one table: each figure, the baseline command it is
# timed against, the ratio of the medians over the runs and our peak memory.
# Usage: scripts/bench.sh [NAME...]   NAME: a folder of bench/; all by default
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/packages.sh bench

build_dir=build-bench
jobs=${CORVANA_BENCH_JOBS:-$(nproc)}

names=("$@")
if [ ${#names[@]} -eq 0 ]; then
  for script in bench/*/run.sh; do names+=("$(basename "$(dirname "$script")")"); done
fi
for name in "${names[@]}"; do
  if [ ! -x "bench/$name/run.sh" ]; then
    echo "no benchmark bench/$name/run.sh" >&2
    exit 2
  fi
done

# The baseline commands come from packages that scripts/packages.sh installs
# as root; elsewhere, say which are missing before building anything.
missing=()
for name in "${names[@]}"; do
  while read -r command package; do
    if ! command -v "$command" >/dev/null 2>&1; then
      missing+=("$package")
      echo "bench/$name times against $command, which is missing: it comes in the Debian package $package" >&2
    fi
  done < <("bench/$name/run.sh" --packages)
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=sudo
  [ "$(id -u)" -eq 0 ] && sudo=
  echo "Install the missing Debian packages with:" >&2
  echo "  ${sudo:+$sudo }apt-get install -y --no-install-recommends $(printf '%s\n' "${missing[@]}" | sort -u | paste -sd ' ')" >&2
  exit 1
fi

targets=()
for name in "${names[@]}"; do
  while read -r target; do targets+=("$target"); done < <("bench/$name/run.sh" --targets)
done
# The feed lives on the address that bench/network gives its server's namespace.
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=Release -DCORVANA_BUILD_TESTS=OFF \
  -DCORVANA_UPDATE_BASE_URL=http://10.231.0.2:8750/ >/dev/null
cmake --build "$build_dir" -j "$jobs" --target "${targets[@]}"

results=$(mktemp "${TMPDIR:-/tmp}/corvana-bench-XXXXXX")
trap 'rm -f "$results" "$results.out"' EXIT
failed=()
for name in "${names[@]}"; do
  echo "== bench/$name =="
  if "bench/$name/run.sh" "$build_dir" | tee "$results.out"; then
    grep '^bench-result' "$results.out" | sed "s/^bench-result/$name/" >> "$results" || true
    grep -q '^bench-result' "$results.out" || failed+=("$name (no result line)")
  else
    failed+=("$name")
  fi
done

echo
echo "Benchmarks in $build_dir (Release). Times are medians over the runs. A ratio of time is ours over the"
echo "baseline's (lower is better), one of throughput ours over the baseline's (higher is better)."
echo "Peak memory is our program's largest resident size (ru_maxrss) over the runs."
awk -F '\t' '
  function field(key,   i) {
    for (i = 2; i <= NF; i++) if (index($i, key "=") == 1) return substr($i, length(key) + 2)
    return "?"
  }
  {
    n++
    row[n, 1] = $1; row[n, 2] = field("figure"); row[n, 3] = field("baseline"); row[n, 4] = field("runs")
    row[n, 5] = field("ours_s") " s"; row[n, 6] = field("baseline_s") " s"
    row[n, 7] = field("ratio") " (" field("ratio_of") ")"
    kb = field("peak_kb"); row[n, 8] = (kb == "?") ? "?" : sprintf("%.1f MiB", kb / 1024)
  }
  END {
    split("benchmark|figure|baseline|runs|our time|baseline time|ratio|peak memory", title, "|")
    for (c = 1; c <= 8; c++) { row[0, c] = title[c]; width[c] = 0 }
    for (r = 0; r <= n; r++) for (c = 1; c <= 8; c++) if (length(row[r, c]) > width[c]) width[c] = length(row[r, c])
    for (r = 0; r <= n; r++) {
      line = ""
      for (c = 1; c <= 8; c++) line = line sprintf("%-" (width[c] + 2) "s", row[r, c])
      sub(/ +$/, "", line); print line
      if (r == 0) {
        line = ""
        for (c = 1; c <= 8; c++) { dashes = sprintf("%" width[c] "s", ""); gsub(/ /, "-", dashes); line = line dashes "  " }
        sub(/ +$/, "", line); print line
      }
    }
  }' "$results"

if [ ${#failed[@]} -gt 0 ]; then
  echo "failed: ${failed[*]}" >&2
  exit 1
fi
