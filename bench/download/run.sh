#!/bin/sh
# Downloader against curl: a 1 GiB file served by corvana-update-server on
# loopback, fetched RUNS times by each (taking turns), medians compared. The
# downloader runs twice a turn: as it is, and inside a bundle whose settings
# carry a "PackagePublicKey", so that it checks the file against the release
# manifest (made with corvana-publish) as the launcher does.
#   bench/download/run.sh [BUILD_DIR] [RUNS]
# BUILD_DIR (build-bench by default) must hold corvana-update-server,
# corvana-download-bench and corvana-sign: scripts/bench.sh builds them.
# Prints "downloader/curl throughput: R", "signed-downloader/curl throughput: R"
# and the downloaders' peak memory.
set -eu

programs="corvana_update_server:tools/updateserver/corvana-update-server
          download_bench:bench/download/corvana-download-bench
          corvana_sign:tools/sign/corvana-sign
          corvana_publish:tools/publish/corvana-publish"
baselines="curl:curl"
. "$(dirname "$0")/../common.sh"
bench_start "$@"
runs=${2:-5}
server="$build/tools/updateserver/corvana-update-server"
bench="$build/bench/download/corvana-download-bench"
sign="$build/tools/sign/corvana-sign"
publish="$build/tools/publish/corvana-publish"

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

# The signed run: the same program in a bundle of its own with the public key in
# its settings, the file listed with its signature in the served release manifest.
"$sign" keygen "$work/bench.key" "$work/bench.pub" > /dev/null
"$publish" --client-package big.bin "$work/served" "$work/bench.key" > /dev/null

"$server" --root "$work/served" > "$work/server.out" 2>/dev/null &
server_pid=$!
while ! grep -q listening "$work/server.out" 2>/dev/null; do sleep 0.05; done
served="http://$(sed -n 's/^listening on //p' "$work/server.out")"
url="$served/big.bin"
signed_bench=$(bench_signed_bundle "$work/SignedBench.app" "$bench" "$work/bench.pub" "$served/CorvanaManifest.plist")

now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f\n", b - a }'; }
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

: > "$work/curl.times"
for name in downloader signed; do
    : > "$work/$name.times"
    : > "$work/$name.rss"
done
time_curl() {
    start=$(now)
    curl -s -o "$work/tmp/curl.bin" "$url"
    end=$(now)
    elapsed "$start" "$end" >> "$work/curl.times"
    rm -f "$work/tmp/curl.bin"
}
time_downloader() { # NAME PROGRAM
    start=$(now)
    if ! line=$(HOME="$work" TMPDIR="$work/tmp" "$2" "$url" 2>>"$work/$1.log"); then
        echo "bench/download: the $1 run failed: $(tail -n 3 "$work/$1.log")" >&2
        exit 1
    fi
    end=$(now)
    elapsed "$start" "$end" >> "$work/$1.times"
    echo "$line" | sed 's/.*maxrss_kb=\([^ ]*\).*/\1/' >> "$work/$1.rss"
    rm -rf "$work/tmp/"*
}
time_plain() { time_downloader downloader "$bench"; }
time_signed() { time_downloader signed "$signed_bench"; }

i=0
while [ "$i" -lt "$runs" ]; do
    i=$((i + 1))
    # Each takes the first turn in one run of three; all are timed from outside,
    # process start included.
    case $((i % 3)) in
        1) time_curl; time_plain; time_signed ;;
        2) time_plain; time_signed; time_curl ;;
        0) time_signed; time_curl; time_plain ;;
    esac
    echo "run $i: curl $(tail -n 1 "$work/curl.times") s, downloader $(tail -n 1 "$work/downloader.times") s," \
         "signed downloader $(tail -n 1 "$work/signed.times") s" >&2
done
if grep -q "was not verified" "$work/signed.log"; then
    echo "bench/download: the signed run did not check the signature: $(cat "$work/signed.log")" >&2
    exit 1
fi

curl_median=$(median < "$work/curl.times")
echo "curl median: $curl_median s (1 GiB, $runs runs)"
report() { # NAME LABEL FIGURE
    median_s=$(median < "$work/$1.times")
    peak_kb=$(sort -n "$work/$1.rss" | tail -n 1)
    ratio=$(awk -v c="$curl_median" -v d="$median_s" 'BEGIN { printf "%.2f", c / d }')
    echo "$2 median: $median_s s"
    echo "$2/curl throughput: $ratio"
    echo "$2 peak memory (ru_maxrss): $((peak_kb / 1024)) MiB"
    printf 'bench-result\tfigure=%s\tbaseline=curl -s -o\truns=%s\tours_s=%s\tbaseline_s=%s\tratio=%s\tratio_of=throughput\tpeak_kb=%s\n' \
        "$3" "$runs" "$median_s" "$curl_median" "$ratio" "$peak_kb"
}
report downloader downloader "1 GiB on loopback"
report signed signed-downloader "1 GiB on loopback, signature checked"
