#!/usr/bin/env bash
# The installed launcher against a hostile feed on 127.0.0.1, on a real X
# server: a release manifest that never ends, one that trickles, a client
# package of an announced 100 GiB and one that trickles. Each is refused with its
# log line; the launcher's memory stays small, the window (or, after the start
# button, the failure) comes within the launcher's time-out, and TMPDIR does not
# fill up. The time-out is the installed launcher's setting "RequestTimeout",
# shortened here.
#
# Usage (under xvfb-run -a -s "-screen 0 1280x1024x24"):
#   hostile-feed.sh BUILD_DIR [OUTPUT_DIR]
# Leaves hostile-<attack>.png in OUTPUT_DIR (default: $CORVANA_E2E_OUTPUT, else
# BUILD_DIR/endtoend). Exits 0 only when every check held.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/session.sh"

session_begin hostile-feed "$@"
hostile_program=${CORVANA_HOSTILE_FEED:-$build/tests/endtoend/corvana-hostile-feed}
[ -x "$hostile_program" ] || fail "$hostile_program is not built (cmake --build $build)"
request_timeout=4
# Far below what the attacks made of an unbounded launcher (2.79 GB).
largest_rss_kib=$((250 * 1024))
manifest_url=http://127.0.0.1:$e2e_port/CorvanaManifest.plist
package_url=http://127.0.0.1:$e2e_port/VelquinClient.dmg
check_signed_feed "$dist/server"
start_watching_processes

# Nothing listens yet: the launcher the installer opens finds no feed and shows
# its window; it is ended, and its time-out shortened.
install_launcher "the launcher"
wait_for 30 "the launcher's window" window_appears "$e2e_window_title" first_window
for pid in $(running_pids_of "$launcher_executable"); do kill -TERM "$pid"; done
launcher_gone() { [ -z "$(running_pids_of "$launcher_executable")" ]; }
wait_for 10 "the first launcher ending" launcher_gone
settings=$home/Kelvra/Corvana/Corvana.app/Contents/Resources/Settings.plist
sed -i "s|</dict>|\t<key>RequestTimeout</key>\n\t<string>$request_timeout</string>\n</dict>|" "$settings"
step "the installed launcher's RequestTimeout is $request_timeout s"

hostile_pid=
start_hostile_feed() { # KIND PATH
  [ -z "$hostile_pid" ] || { kill -TERM "$hostile_pid"; wait "$hostile_pid" 2>/dev/null || true; }
  "$hostile_program" --root "$dist/server" --port "$e2e_port" --attack "$1" "$2" \
    >"$work/hostile.out" 2>"$work/server.log" &
  hostile_pid=$!
  child_pids+=("$hostile_pid")
  hostile_listening() { grep -qx "listening on 127.0.0.1:$e2e_port" "$work/hostile.out"; }
  wait_for 10 "the hostile feed listening" hostile_listening
}

launcher_pid=
largest_rss=0
launcher_running() { launcher_pid=$(running_pids_of "$launcher_executable" | head -n 1); [ -n "$launcher_pid" ]; }
start_launcher() { # LOG
  started_at=$(date +%s.%N)
  run_program "$launcher_executable" >"$1" 2>&1 &
  child_pids+=("$!")
  largest_rss=0
  wait_for 10 "the launcher starting" launcher_running
}
# The launcher's own window (not one of a launcher before it).
launchers_window_appears() {
  window_appears "$e2e_window_title" window &&
    [ "$(timeout 10 xdotool getwindowpid "$window" 2>/dev/null)" = "$launcher_pid" ]
}
note_rss() {
  local rss
  rss=$(awk '/^VmRSS:/ { print $2 }' "/proc/$launcher_pid/status" 2>/dev/null) || return 0
  [ -n "$rss" ] && ((rss > largest_rss)) && largest_rss=$rss
  return 0
}
seconds_since_start() { awk -v start="$started_at" -v now="$(date +%s.%N)" 'BEGIN { printf "%.1f", now - start }'; }
# Polls often, noting the launcher's memory meanwhile.
wait_noting_rss() { # SECONDS WHAT COMMAND...
  local seconds=$1 what=$2
  shift 2
  local deadline=$((SECONDS + seconds))
  until "$@"; do
    note_rss
    check_alerts
    ((SECONDS < deadline)) || fail "$what: not within $seconds s (largest RSS ${largest_rss} KiB)"
    sleep 0.1
  done
  note_rss
}
stop_launcher() {
  kill -TERM "$launcher_pid" 2>/dev/null || true
  wait_for 10 "the launcher ending" launcher_gone
}
check_memory() { # WHAT
  ((largest_rss < largest_rss_kib)) || fail "$1: the launcher grew to $largest_rss KiB"
}

# The manifest of the start-up check: the window shows within the time-out.
for attack in endless trickle huge-length; do
  start_hostile_feed "$attack" /CorvanaManifest.plist
  log=$work/launcher-manifest-$attack.log
  start_launcher "$log"
  wait_noting_rss $((request_timeout + 10)) "the window after a manifest that is $attack" launchers_window_appears
  elapsed=$(seconds_since_start)
  grep -qF "The release manifest $manifest_url was refused: " "$log" ||
    fail "no refusal of the $attack manifest in the launcher's log: $(cat "$log")"
  check_memory "a manifest that is $attack"
  screenshot "$output/hostile-manifest-$attack.png" "$window"
  step "a $attack manifest: refused, the window after $elapsed s, largest RSS $largest_rss KiB"
  stop_launcher
done

# The client package, with the genuine manifest: the failure after the start button.
failure_logged() { grep -qF "the client package could not be downloaded from $package_url" "$log"; }
tmp_kib() { du -sk "$tmp" | cut -f 1; }
for attack in huge-length trickle; do
  start_hostile_feed "$attack" /VelquinClient.dmg
  log=$work/launcher-package-$attack.log
  start_launcher "$log"
  wait_noting_rss 30 "the window" launchers_window_appears
  wait_for 15 "the start button on the screen" screenshot_shows_start_button "$work/before-$attack.png"
  started_at=$(date +%s.%N)
  timeout 10 xdotool mousemove "$button_x" "$button_y" click 1
  wait_noting_rss $((request_timeout + 10)) "the failure after a package that is $attack" failure_logged
  elapsed=$(seconds_since_start)
  check_memory "a package that is $attack"
  (($(tmp_kib) < 64 * 1024)) || fail "a package that is $attack filled TMPDIR with $(tmp_kib) KiB"
  sleep 0.5
  screenshot "$output/hostile-package-$attack.png" "$window"
  step "a $attack package: refused, the failure after $elapsed s, largest RSS $largest_rss KiB, TMPDIR $(tmp_kib) KiB"
  stop_launcher
done

check_alerts
session_ok=1
