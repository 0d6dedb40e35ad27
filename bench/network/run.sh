#!/bin/sh
# The launcher on a shaped network path, as a person uses it, against the best
# that person can do by hand in the same run. The path: two network namespaces
# of this benchmark's own, each with a tap device on a VDE hub, the hubs joined
# by Debian's wirefilter, which delays, limits and drops packets (this kernel
# has no netem). The update server (corvana-update-server, keeping idle
# connections open as nginx does) runs in one namespace; the launcher, on an X
# server of its own, and curl in the other. Two profiles: 80 ms round trip at
# 50 Mbit/s, and 150 ms at 10 Mbit/s with 0.5 % loss. Figures, RUNS times each,
# in turns with the baseline:
#   - the start button to the client's process: the launcher (started, its
#     window up) is clicked on its start button and the time runs until a
#     process of the installed client exists; by hand, one curl invocation
#     fetching the client package and its signature, then bsdtar -xf of it;
#   - "Yes" on the update offer to the new launcher's window (first profile):
#     a launcher installed into a fresh home is offered the feed's newer
#     version, "Yes" is answered through its alert exchange, and the time runs
#     until the new launcher's window shows; by hand, one curl invocation
#     fetching the updater image and its signature, then bsdtar -xf of it;
#   - a signed download of 50 MB by the downloader alone (first profile),
#     against one curl invocation for it and its signature.
# For every run of ours, the connections and requests that the server saw, and
# the stated check that no launcher process opened more connections than
# there are servers (one).
# The launcher's feed must be on the server's namespace address: scripts/bench.sh
# configures build-bench with -DCORVANA_UPDATE_BASE_URL=http://10.231.0.2:8750/.
# Needs root (namespaces, tap devices); says so and stops when it cannot. It
# runs in process and mount namespaces of its own (a private /var/tmp), so that
# it needs no lock against the machine's other runs of the programs.
#   bench/network/run.sh [BUILD_DIR] [RUNS]
# CORVANA_NETWORK_FIGURES="client80 package80 update80 client150" picks figures.
set -eu

programs="corvana_update_server:tools/updateserver/corvana-update-server
          download_bench:bench/download/corvana-download-bench
          corvana_sign:tools/sign/corvana-sign
          corvana_publish:tools/publish/corvana-publish
          corvana_find_picture:tools/findpicture/corvana-find-picture
          corvana_packages:dist/server"
baselines="curl:curl
           bsdtar:libarchive-tools
           wirefilter:vde-wirefilter
           vde_switch:vde2
           ip:iproute2
           Xvfb:xvfb
           xdotool:xdotool
           import:imagemagick
           python3:python3"
. "$(dirname "$0")/../common.sh"
bench_start "$@"
runs=${2:-3}
here=$(cd "$(dirname "$0")" && pwd)

cannot() {
    echo "bench/network cannot run: $*" >&2
    exit 1
}
[ "$(id -u)" -eq 0 ] || cannot "it needs root to make its network namespaces and tap devices"
[ -c /dev/net/tun ] || cannot "there is no /dev/net/tun for the tap devices"
# What the launcher and the installer share with the whole machine (the
# processes by their names, the setup lock files in /var/tmp) is made private:
# the benchmark runs in a process and a mount namespace of its own, with a
# /var/tmp of its own, so that neither it nor the machine's other programs see
# each other.
if [ -z "${CORVANA_BENCH_PRIVATE:-}" ]; then
    command -v unshare >/dev/null 2>&1 || cannot "unshare (util-linux) is missing"
    exec env CORVANA_BENCH_PRIVATE=1 unshare --pid --fork --mount-proc --mount --propagation private "$0" "$@"
fi
private_var_tmp=$(mktemp -d "${TMPDIR:-/tmp}/corvana-network-bench-var-tmp-XXXXXX")
chmod 1777 "$private_var_tmp"
mount --bind "$private_var_tmp" /var/tmp || cannot "a private /var/tmp could not be mounted"

server_tool="$build/tools/updateserver/corvana-update-server"
find_picture="$build/tools/findpicture/corvana-find-picture"
bench="$build/bench/download/corvana-download-bench"
dist="$build/dist"
client_address=10.231.0.1
server_address=10.231.0.2
settings="$dist/Corvana.app/Contents/Resources/Settings.plist"
manifest_url=$(sed -n '/<key>ReleaseManifest<\/key>/{n;s/.*<string>\(.*\)<\/string>.*/\1/p}' "$settings")
case "$manifest_url" in
    "http://$server_address:"*/CorvanaManifest.plist) ;;
    *) cannot "the launcher of $build asks $manifest_url; configure that build with -DCORVANA_UPDATE_BASE_URL=http://$server_address:8750/ (scripts/bench.sh does)" ;;
esac
port=${manifest_url#"http://$server_address:"}
port=${port%%/*}
next_updater=$(cd "$dist/server-update" && ls CorvanaUpdater_*.dmg 2>/dev/null | head -n 1)
for file in "$dist/server/VelquinClient.dmg" "$dist/server-update/$next_updater"; do
    [ -f "$file" ] || cannot "the feeds in $dist lack $file (build corvana_packages)"
done

work=$(mktemp -d "${TMPDIR:-/tmp}/corvana-network-bench-XXXXXX")
client_ns="corvana-bench-client-$$"
server_ns="corvana-bench-server-$$"
server_pid=
launcher_pid=
xvfb_pid=
homes=
stop() { # PID...: ends the processes and waits for them
    for pid in "$@"; do kill "$pid" 2>/dev/null || true; done
    for pid in "$@"; do
        tries=0
        while kill -0 "$pid" 2>/dev/null && [ "$tries" -lt 50 ]; do sleep 0.1; tries=$((tries + 1)); done
        kill -KILL "$pid" 2>/dev/null || true
    done
}
# The processes whose executable lies in the folder.
processes_below() {
    find /proc -mindepth 2 -maxdepth 2 -name exe -lname "$1/*" -printf '%h\n' 2>/dev/null | sed 's|^/proc/||'
}
teardown() {
    for home in $homes; do
        # shellcheck disable=SC2046
        stop $(processes_below "$(dirname "$home")")
        rm -rf "$(dirname "$home")"
    done
    stop $launcher_pid $server_pid $xvfb_pid
    for pidfile in "$work"/*.pid; do
        [ -f "$pidfile" ] && kill "$(cat "$pidfile")" 2>/dev/null || true
    done
    ip netns del "$client_ns" 2>/dev/null || true
    ip netns del "$server_ns" 2>/dev/null || true
    rm -rf "$work"
    umount /var/tmp 2>/dev/null && rm -rf "$private_var_tmp"
}
trap teardown EXIT INT TERM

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
in_client() { ip netns exec "$client_ns" "$@"; }

# The feeds as the build published them, signed with the build's key that the
# launcher carries; beside them a 50 MB package signed with a key of this run's own.
mkdir "$work/client-feed" "$work/update-feed" "$work/big-feed" "$work/tmp" "$work/x"
cp "$dist/server/"* "$work/client-feed/"
cp "$dist/server-update/"* "$work/update-feed/"
head -c 52428800 /dev/urandom > "$work/big-feed/Package50.dmg"
"$build/tools/sign/corvana-sign" keygen "$work/bench.key" "$work/bench.pub" > /dev/null
"$build/tools/publish/corvana-publish" --client-package Package50.dmg "$work/big-feed" "$work/bench.key" > /dev/null ||
    cannot "corvana-publish could not publish the 50 MB package"
base="http://$server_address:$port"

serve() { # FEED: (re)starts the server on that folder
    stop $server_pid
    : > "$work/server.log"
    ip netns exec "$server_ns" "$server_tool" --root "$1" --address "$server_address" --port "$port" \
        --log-client-ports yes --keep-alive-seconds 75 >"$work/server.out" 2>"$work/server.log" &
    server_pid=$!
    for wait in $(seq 50); do grep -q listening "$work/server.out" 2>/dev/null && break; sleep 0.1; done
    grep -q listening "$work/server.out" || cannot "the server did not start: $(cat "$work/server.log")"
}

# The launcher's X server, in the client's namespace; it outlives its clients.
in_client Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$work/display" \
    >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for wait in $(seq 50); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || cannot "Xvfb did not start: $(cat "$work/xvfb.log")"
display=":$(cat "$work/display")"

now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f\n", b - a }'; }
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
failed() { echo "bench/network: $*" >&2; exit 1; }

# A fresh home for one run (the installation takes its owner from the third
# element of the path, /corvana-bench-XXXXXX/<user>) and the folders of the session.
fresh_home() {
    top=$(mktemp -d /corvana-bench-XXXXXX) || failed "cannot make a home below /"
    home="$top/$(id -un)"
    mkdir -m 0700 "$home" "$top/tmp" "$top/runtime" "$top/alerts"
    homes="$homes $home"
}
forget_home() {
    # The launchers, the client and the installers (those run from TMPDIR).
    # shellcheck disable=SC2046
    stop $(processes_below "$top") $launcher_pid
    launcher_pid=
    rm -rf "$top"
    homes=$(echo "$homes" | sed "s| $home||")
}
as_customer() {
    in_client env -u LC_ALL -u LC_MESSAGES -u LANG HOME="$home" TMPDIR="$top/tmp" XDG_RUNTIME_DIR="$top/runtime" \
        LANGUAGE=en QT_QPA_PLATFORM=xcb DISPLAY="$display" CORVANA_ALERT_DIR="$top/alerts" \
        CORVANA_OPEN_PROGRAM=/bin/true "$@"
}
until_true() { # SECONDS WHAT COMMAND...
    limit=$1 what=$2
    shift 2
    tries=0
    until "$@"; do
        tries=$((tries + 1))
        [ "$tries" -lt $((limit * 20)) ] || failed "$what: not within $limit s (launcher: $(tail -n 5 "$work/launcher.log" 2>/dev/null); alerts: $(cat "$top"/alerts/alert-* 2>/dev/null); processes: $(processes_below "$top" | xargs -r ps -o pid=,args= -p))"
        sleep 0.05
    done
}
launcher_window() { DISPLAY="$display" xdotool search --onlyvisible --name '^Corvana Remote Support$' >/dev/null 2>&1; }
start_button_found() {
    DISPLAY="$display" import -window root "$work/screen.png" 2>/dev/null || return 1
    for picture in button_bg_start.gif button_bg_start_focus.gif button_bg_start_hover.gif button_bg_start_hover_focus.gif; do
        if found=$("$find_picture" "$work/screen.png" "$dist/Corvana.app/Contents/Resources/en.lproj/$picture" 2>/dev/null); then
            return 0
        fi
    done
    return 1
}
# Counts what the server saw since the line given: "connections requests".
seen_since() {
    tail -n +"$(($1 + 1))" "$work/server.log" > "$work/run.log"
    echo "$(awk '{ print $NF }' "$work/run.log" | sort -u | wc -l) $(wc -l < "$work/run.log")"
}

# The launcher, up with its window (its start-up check done), is clicked on its
# start button; the time runs until the installed client's process exists.
ours_client() {
    fresh_home
    lines_before=$(wc -l < "$work/server.log")
    as_customer "$dist/Corvana.app/Contents/MacOS/Corvana" >"$work/launcher.log" 2>&1 &
    launcher_pid=$!
    until_true 30 "the launcher's window" launcher_window
    until_true 15 "the start button on the screen" start_button_found
    # shellcheck disable=SC2086
    DISPLAY="$display" xdotool mousemove $found
    sleep 0.3
    seconds=$(DISPLAY="$display" in_client python3 "$here/timed.py" click \
        "$home/Kelvra/VelquinClient/VelquinClient.app/Contents/MacOS/VelquinClient") ||
        failed "the client did not start: $(cat "$work/launcher.log")"
    echo "$seconds" >> "$work/$figure.ours"
    grep -q "was not verified" "$work/launcher.log" && failed "the launcher did not check the package: $(cat "$work/launcher.log")"
    sleep 0.2
    echo "$(seen_since "$lines_before") 1" >> "$work/$figure.seen"
    forget_home
}
# A launcher installed into a fresh home is offered the newer version; "Yes"
# is answered, and the time runs until the new launcher's window shows.
ours_update() {
    fresh_home
    lines_before=$(wc -l < "$work/server.log")
    as_customer "$dist/SetupCorvana.app/Contents/MacOS/SetupCorvana" -updater >"$work/launcher.log" 2>&1 ||
        failed "the installer failed: $(cat "$work/launcher.log")"
    launcher="$home/Kelvra/Corvana/Corvana.app/Contents/MacOS/Corvana"
    until_true 30 "the update offer" test -f "$top/alerts/alert-1.txt"
    old_pid=$(processes_below "$home/Kelvra/Corvana" | head -n 1)
    [ -n "$old_pid" ] || failed "no launcher runs to answer the offer"
    seconds=$(DISPLAY="$display" in_client python3 "$here/timed.py" answer "$top/alerts/answer-1" "$launcher" \
        "$old_pid" "Corvana Remote Support") || failed "the new launcher's window did not show: $(cat "$work/launcher.log")"
    echo "$seconds" >> "$work/$figure.ours"
    sleep 0.2
    echo "$(seen_since "$lines_before") 2" >> "$work/$figure.seen"
    forget_home
}
ours_download() {
    lines_before=$(wc -l < "$work/server.log")
    start=$(now)
    HOME="$work" TMPDIR="$work/tmp" in_client "$signed_bench" "$base/Package50.dmg" >"$work/ours.out" 2>"$work/ours.log" ||
        failed "our download failed: $(tail -n 3 "$work/ours.log")"
    end=$(now)
    elapsed "$start" "$end" >> "$work/$figure.ours"
    echo "$(seen_since "$lines_before") 1" >> "$work/$figure.seen"
    grep -q "was not verified" "$work/ours.log" && failed "the downloader did not check the package: $(cat "$work/ours.log")"
    rm -rf "$work/tmp/"*
}
# One curl invocation for the file and its signature, then (unless told
# otherwise) bsdtar -xf of the file.
by_hand() { # FILE [nothing]
    start=$(now)
    in_client curl -s --fail -o "$work/tmp/file" "$base/$1" -o "$work/tmp/file.sig" "$base/$1.sig" ||
        failed "curl failed"
    [ "${2:-}" = nothing ] || bsdtar -xf "$work/tmp/file" -C "$work/x" || failed "bsdtar failed"
    end=$(now)
    elapsed "$start" "$end" >> "$work/$figure.curl"
    rm -rf "$work/tmp/"* "$work/x/"*
}

# measure FIGURE DESCRIPTION BASELINE OURS BY-HAND-ARGUMENTS...
# (only the figures that CORVANA_NETWORK_FIGURES names, when it is set)
measure() {
    figure=$1 description=$2 baseline=$3 ours=$4
    shift 4
    case " ${CORVANA_NETWORK_FIGURES:-$figure} " in *" $figure "*) ;; *) return 0 ;; esac
    : > "$work/$figure.ours"
    : > "$work/$figure.curl"
    : > "$work/$figure.seen"
    run=0
    while [ "$run" -lt "$runs" ]; do
        run=$((run + 1))
        if [ $((run % 2)) -eq 1 ]; then "$ours"; by_hand "$@"; else by_hand "$@"; "$ours"; fi
        echo "  run $run: ours $(tail -n 1 "$work/$figure.ours") s, by hand $(tail -n 1 "$work/$figure.curl") s," \
             "server saw $(tail -n 1 "$work/$figure.seen" | awk '{ print $1 " connection(s), " $2 " request(s) from " $3 " launcher process(es)" }')" >&2
    done
    ours_s=$(median < "$work/$figure.ours")
    curl_s=$(median < "$work/$figure.curl")
    ratio=$(awk -v o="$ours_s" -v c="$curl_s" 'BEGIN { printf "%.2f", o / c }')
    # One server: each launcher process opens at most one connection.
    connections=$(awk '$1 > $3 { bad = 1 } END { print bad ? "FAILED" : "held" }' "$work/$figure.seen")
    seen=$(sort -n "$work/$figure.seen" | tail -n 1)
    echo "$description: ours $ours_s s, by hand $curl_s s, ratio $ratio (time)"
    echo "  no more connections than servers: $connections (at most $(echo "$seen" | awk '{ print $1 " connection(s) for " $2 " request(s) from " $3 " process(es)" }') a run, one server)"
    printf 'bench-result\tfigure=%s\tbaseline=%s\truns=%s\tours_s=%s\tbaseline_s=%s\tratio=%s\tratio_of=time\n' \
        "$description" "$baseline" "$runs" "$ours_s" "$curl_s" "$ratio"
}

echo "cores: $(nproc), load: $(cut -d ' ' -f 1-3 /proc/loadavg)"
signed_bench=$(bench_signed_bundle "$work/Bench.app" "$bench" "$work/bench.pub" "$base/CorvanaManifest.plist")
by_hand_client="one curl (package and .sig), bsdtar -xf"

profile "80 ms, 50 Mbit/s" 40 6250000 0
serve "$work/client-feed"
measure client80 "start button to client process, 80 ms 50 Mbit/s" "$by_hand_client" ours_client VelquinClient.dmg
serve "$work/big-feed"
measure package80 "signed download of 50 MB, 80 ms 50 Mbit/s" "one curl (file and .sig)" ours_download Package50.dmg nothing
serve "$work/update-feed"
measure update80 "\"Yes\" on the update offer to the new launcher's window, 80 ms 50 Mbit/s" \
    "one curl (updater and .sig), bsdtar -xf" ours_update "$next_updater"

profile "150 ms, 10 Mbit/s, 0.5 % loss" 75 1250000 0.5
serve "$work/client-feed"
measure client150 "start button to client process, 150 ms 10 Mbit/s 0.5 % loss" "$by_hand_client" ours_client VelquinClient.dmg
