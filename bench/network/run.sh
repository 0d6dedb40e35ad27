#!/bin/sh
# The launcher's downloads on a shaped network path, against one curl
# invocation that fetches the same files. The path: two network namespaces of
# this benchmark's own, each with a tap device on a VDE hub, the hubs joined by
# Debian's wirefilter, which delays, limits and drops packets (this kernel has
# no netem). The server (corvana-update-server) runs in one namespace, the
# clients in the other. Two profiles: 80 ms round trip at 50 Mbit/s, and 150 ms
# at 10 Mbit/s with 0.5 % loss. Figures, each timed from outside, RUNS times in
# turns with curl:
#   - the client's package (the built VelquinClient.dmg) and its signature:
#     the signed downloader against `curl -o file URL -o file.sig URL.sig`;
#   - a package of 50 MB and its signature, the same way (first profile only:
#     on the second it would take a minute a run);
#   - the update path: the version file, the updater image (the built
#     CorvanaUpdater_<version>.dmg) and its signature, against one curl
#     invocation for the three;
# and the connections and requests that the server saw for each of our runs.
# Needs root (namespaces, tap devices); says so and stops when it cannot.
#   bench/network/run.sh [BUILD_DIR] [RUNS]
set -eu

programs="corvana_update_server:tools/updateserver/corvana-update-server
          download_bench:bench/download/corvana-download-bench
          corvana_sign:tools/sign/corvana-sign
          corvana_packages:dist/server"
baselines="curl:curl
           wirefilter:vde-wirefilter
           vde_switch:vde2
           ip:iproute2"
. "$(dirname "$0")/../common.sh"
bench_start "$@"
runs=${2:-3}

cannot() {
    echo "bench/network cannot run: $*" >&2
    exit 1
}
[ "$(id -u)" -eq 0 ] || cannot "it needs root to make its network namespaces and tap devices"
[ -c /dev/net/tun ] || cannot "there is no /dev/net/tun for the tap devices"

server_tool="$build/tools/updateserver/corvana-update-server"
bench="$build/bench/download/corvana-download-bench"
feed="$build/dist/server"
version=$(cat "$feed/CorvanaVersion.txt")
updater="CorvanaUpdater_$version.dmg"
for file in VelquinClient.dmg "$updater"; do
    [ -f "$feed/$file" ] || cannot "the feed in $feed has no $file (build corvana_packages)"
done

work=$(mktemp -d "${TMPDIR:-/tmp}/corvana-network-bench-XXXXXX")
client_ns="corvana-bench-client-$$"
server_ns="corvana-bench-server-$$"
server_pid=
teardown() {
    [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
    for pidfile in "$work"/*.pid; do
        [ -f "$pidfile" ] && kill "$(cat "$pidfile")" 2>/dev/null || true
    done
    ip netns del "$client_ns" 2>/dev/null || true
    ip netns del "$server_ns" 2>/dev/null || true
    rm -rf "$work"
}
trap teardown EXIT INT TERM

client_address=10.231.0.1
server_address=10.231.0.2
port=8080
ip netns add "$client_ns" || cannot "ip netns add failed"
ip netns add "$server_ns" || cannot "ip netns add failed"
for side in client server; do
    eval ns=\$${side}_ns
    ip netns exec "$ns" vde_switch --daemon --hub --tap "tap-$side" --sock "$work/$side.hub" \
        --pidfile "$work/$side-hub.pid" </dev/null >"$work/$side-hub.log" 2>&1 ||
        cannot "vde_switch did not start: $(cat "$work/$side-hub.log")"
done
# profile NAME DELAY_EACH_WAY_MS BYTES_PER_SECOND LOSS_PERCENT: (re)starts the filter.
profile() {
    if [ -f "$work/filter.pid" ]; then
        kill "$(cat "$work/filter.pid")" 2>/dev/null || true
        rm -f "$work/filter.pid"
        sleep 0.2
    fi
    wirefilter --daemon --pidfile "$work/filter.pid" -v "$work/client.hub:$work/server.hub" \
        -d "$2" -b "$3" -l "$4" </dev/null >"$work/filter.log" 2>&1 ||
        cannot "wirefilter did not start: $(cat "$work/filter.log")"
    sleep 0.3
    echo "profile $1: ${2} ms each way, $3 bytes/s, $4 % loss"
}
ip netns exec "$client_ns" ip addr add "$client_address/24" dev tap-client
ip netns exec "$server_ns" ip addr add "$server_address/24" dev tap-server
for ns in "$client_ns" "$server_ns"; do
    ip netns exec "$ns" ip link set lo up
done
ip netns exec "$client_ns" ip link set tap-client up
ip netns exec "$server_ns" ip link set tap-server up

# The files, signed with a key pair of this run's own.
mkdir "$work/served" "$work/tmp"
cp "$feed/CorvanaVersion.txt" "$feed/VelquinClient.dmg" "$feed/$updater" "$work/served/"
head -c 52428800 /dev/urandom > "$work/served/Package50.dmg"
"$build/tools/sign/corvana-sign" keygen "$work/bench.key" "$work/bench.pub" > /dev/null
for file in VelquinClient.dmg "$updater" Package50.dmg; do
    "$build/tools/sign/corvana-sign" sign "$work/bench.key" "$work/served/$file"
done
ip netns exec "$server_ns" "$server_tool" --root "$work/served" --address "$server_address" --port "$port" --log-client-ports yes \
    >"$work/server.out" 2>"$work/server.log" &
server_pid=$!
for wait in $(seq 50); do grep -q listening "$work/server.out" 2>/dev/null && break; sleep 0.1; done
grep -q listening "$work/server.out" || cannot "the server did not start: $(cat "$work/server.log")"
base="http://$server_address:$port"

# The downloader checks each file's signature as the launcher does.
ours=$(bench_signed_bundle "$work/Bench.app" "$bench" "$work/bench.pub")

in_client() { ip netns exec "$client_ns" "$@"; }
now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f\n", b - a }'; }
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# time_ours FIGURE ARGUMENTS...: one signed download; the server's log tells
# the connections (client ports) and requests of this run.
time_ours() {
    figure=$1
    shift
    lines_before=$(wc -l < "$work/server.log")
    start=$(now)
    if ! TMPDIR="$work/tmp" in_client "$ours" "$@" >"$work/ours.out" 2>>"$work/ours.log"; then
        echo "bench/network: our run failed: $(tail -n 3 "$work/ours.log")" >&2
        exit 1
    fi
    end=$(now)
    elapsed "$start" "$end" >> "$work/$figure.ours"
    tail -n +"$((lines_before + 1))" "$work/server.log" > "$work/run.log"
    echo "$(awk '{ print $NF }' "$work/run.log" | sort -u | wc -l) $(wc -l < "$work/run.log")" >> "$work/$figure.seen"
    rm -rf "$work/tmp/"*
}
# time_curl FIGURE URL...: one curl invocation for all the files.
time_curl() {
    figure=$1
    shift
    arguments=
    n=0
    for url in $urls; do
        n=$((n + 1))
        arguments="$arguments -o $work/tmp/file$n $url"
    done
    start=$(now)
    # shellcheck disable=SC2086
    in_client curl -s --fail $arguments || { echo "bench/network: curl failed" >&2; exit 1; }
    end=$(now)
    elapsed "$start" "$end" >> "$work/$figure.curl"
    rm -rf "$work/tmp/"*
}

measure() { # FIGURE DESCRIPTION OUR-ARGUMENTS...
    figure=$1
    description=$2
    shift 2
    : > "$work/$figure.ours"
    : > "$work/$figure.curl"
    : > "$work/$figure.seen"
    run=0
    while [ "$run" -lt "$runs" ]; do
        run=$((run + 1))
        if [ $((run % 2)) -eq 1 ]; then time_ours "$figure" "$@"; time_curl "$figure"; else time_curl "$figure"; time_ours "$figure" "$@"; fi
        echo "  run $run: ours $(tail -n 1 "$work/$figure.ours") s, curl $(tail -n 1 "$work/$figure.curl") s," \
             "server saw $(tail -n 1 "$work/$figure.seen" | awk '{ print $1 " connection(s), " $2 " request(s)" }')" >&2
    done
    if grep -q "was not verified" "$work/ours.log"; then
        echo "bench/network: the downloader did not check the signature: $(cat "$work/ours.log")" >&2
        exit 1
    fi
    ours_s=$(median < "$work/$figure.ours")
    curl_s=$(median < "$work/$figure.curl")
    ratio=$(awk -v o="$ours_s" -v c="$curl_s" 'BEGIN { printf "%.2f", o / c }')
    seen=$(sort -n "$work/$figure.seen" | tail -n 1)
    echo "$description: ours $ours_s s, curl $curl_s s, ratio $ratio (time);" \
         "the server saw at most $(echo "$seen" | awk '{ print $1 " connection(s) for " $2 " request(s)" }') a run"
    printf 'bench-result\tfigure=%s\tbaseline=one curl invocation\truns=%s\tours_s=%s\tbaseline_s=%s\tratio=%s\tratio_of=time\n' \
        "$description" "$runs" "$ours_s" "$curl_s" "$ratio"
}

echo "cores: $(nproc), load: $(cut -d ' ' -f 1-3 /proc/loadavg)"
profile "80 ms, 50 Mbit/s" 40 6250000 0
urls="$base/VelquinClient.dmg $base/VelquinClient.dmg.sig"
measure client80 "client package and signature, 80 ms 50 Mbit/s" "$base/VelquinClient.dmg"
urls="$base/Package50.dmg $base/Package50.dmg.sig"
measure package80 "50 MB package and signature, 80 ms 50 Mbit/s" "$base/Package50.dmg"
urls="$base/CorvanaVersion.txt $base/$updater $base/$updater.sig"
measure update80 "update path (version, updater image, signature), 80 ms 50 Mbit/s" \
    --first "$base/CorvanaVersion.txt" "$base/$updater"

profile "150 ms, 10 Mbit/s, 0.5 % loss" 75 1250000 0.5
urls="$base/VelquinClient.dmg $base/VelquinClient.dmg.sig"
measure client150 "client package and signature, 150 ms 10 Mbit/s 0.5 % loss" "$base/VelquinClient.dmg"
urls="$base/CorvanaVersion.txt $base/$updater $base/$updater.sig"
measure update150 "update path (version, updater image, signature), 150 ms 10 Mbit/s 0.5 % loss" \
    --first "$base/CorvanaVersion.txt" "$base/$updater"
