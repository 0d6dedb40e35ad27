#!/bin/sh
# Downloader against curl: a 1 GiB file served by corvana-update-server on
# loopback, fetched RUNS times by each (alternating), medians compared.
#   bench/download/run.sh [BUILD_DIR] [RUNS]
# BUILD_DIR (build-bench by default) must hold corvana-update-server and
# corvana-download-bench: scripts/bench.sh builds them.
# Prints "downloader/curl throughput: R" and the downloader's peak memory.
set -eu

programs="corvana_update_server:tools/updateserver/corvana-update-server
          download_bench:bench/download/corvana-download-bench"
baselines="curl:curl"
. "$(dirname "$0")/../common.sh"
bench_start "$@"
runs=${2:-5}
server="$build/tools/updateserver/corvana-update-server"
bench="$build/bench/download/corvana-download-bench"

work=$(mktemp -d "${TMPDIR:-/tmp}/corvana-download-bench-XXXXXX")
server_pid=
cleanup() {
    if [ -n "$server_pid" ]; then
        kill "$server_pid" 2>/dev/null || true
        wait "$server_pid" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT INT TERM

mkdir "$work/served" "$work/tmp"
head -c 1073741824 /dev/urandom > "$work/served/big.bin"

"$server" --root "$work/served" > "$work/server.out" 2>/dev/null &
server_pid=$!
while ! grep -q listening "$work/server.out" 2>/dev/null; do sleep 0.05; done
url="http://$(sed -n 's/^listening on //p' "$work/server.out")/big.bin"

now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f\n", b - a }'; }
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

: > "$work/curl.times"
: > "$work/downloader.times"
: > "$work/downloader.rss"
time_curl() {
    start=$(now)
    curl -s -o "$work/tmp/curl.bin" "$url"
    end=$(now)
    elapsed "$start" "$end" >> "$work/curl.times"
    rm -f "$work/tmp/curl.bin"
}
time_downloader() {
    start=$(now)
    line=$(TMPDIR="$work/tmp" "$bench" "$url" 2>>"$work/bench.log")
    end=$(now)
    elapsed "$start" "$end" >> "$work/downloader.times"
    echo "$line" | sed 's/.*maxrss_kb=\([^ ]*\).*/\1/' >> "$work/downloader.rss"
    rm -rf "$work/tmp/"*
}

i=0
while [ "$i" -lt "$runs" ]; do
    i=$((i + 1))
    # Each takes the first turn every other run; both are timed from outside,
    # process start included.
    if [ $((i % 2)) -eq 1 ]; then
        time_curl
        time_downloader
    else
        time_downloader
        time_curl
    fi
    echo "run $i: curl $(tail -n 1 "$work/curl.times") s, downloader $(tail -n 1 "$work/downloader.times") s" >&2
done

curl_median=$(median < "$work/curl.times")
downloader_median=$(median < "$work/downloader.times")
peak_kb=$(sort -n "$work/downloader.rss" | tail -n 1)
echo "curl median: $curl_median s, downloader median: $downloader_median s (1 GiB, $runs runs)"
ratio=$(awk -v c="$curl_median" -v d="$downloader_median" 'BEGIN { printf "%.2f", c / d }')
echo "downloader/curl throughput: $ratio"
echo "downloader peak memory (ru_maxrss): $((peak_kb / 1024)) MiB"
printf 'bench-result\tfigure=1 GiB on loopback\tbaseline=curl -s -o\truns=%s\tours_s=%s\tbaseline_s=%s\tratio=%s\tratio_of=throughput\tpeak_kb=%s\n' \
    "$runs" "$downloader_median" "$curl_median" "$ratio" "$peak_kb"
