#!/usr/bin/env bash
# The launcher's update of itself, on a real X server: launcher A (the build's
# product version) is installed into a fresh home while the update server
# announces version B (dist/server-update). A offers the update, the answer is
# "Yes"; A downloads the updater image, copies the installer out of it into
# TMPDIR/Corvana, starts it with "-updater" and ends; the installer copy installs
# B and opens it; B finds nothing newer and shows its window.
#
# Usage (under xvfb-run -a -s "-screen 0 1280x1024x24"):
#   self-update.sh BUILD_DIR [OUTPUT_DIR]
# Leaves updated-main.png in OUTPUT_DIR (default: $CORVANA_E2E_OUTPUT, else
# BUILD_DIR/endtoend). Exits 0 only when every check held.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/session.sh"

session_begin self-update "$@"
feed=$dist/server-update
version_a=$(cache_value CORVANA_PRODUCT_VERSION)
version_b=$(cache_value CORVANA_NEXT_VERSION)
[ -n "$version_a" ] || fail "no CORVANA_PRODUCT_VERSION in $build/CMakeCache.txt"
[ -n "$version_b" ] || fail "no CORVANA_NEXT_VERSION in $build/CMakeCache.txt"
[ -d "$feed" ] || fail "no second update feed $feed (built by packages/)"
[ "$(cat "$feed/CorvanaVersion.txt")" = "$version_b" ] ||
  fail "$feed/CorvanaVersion.txt says \"$(cat "$feed/CorvanaVersion.txt")\", not $version_b"
[ -f "$feed/CorvanaUpdater_$version_b.dmg" ] || fail "no $feed/CorvanaUpdater_$version_b.dmg"
[ "$(plist_string "$dist/Corvana.app/Contents/Info.plist" CFBundleShortVersionString)" = "$version_a" ] ||
  fail "the built launcher is not version $version_a"
strings_table=$dist/Corvana.app/Contents/Resources/en.lproj/Localizable.strings
offer_text=$(sed -n 's/^"UpdateDlgMsg"[[:space:]]*=[[:space:]]*"\(.*\)";[[:space:]]*$/\1/p' "$strings_table")
offer_text=${offer_text//\\\"/\"}
[ -n "$offer_text" ] || fail "no UpdateDlgMsg in $strings_table"
installer_copy=$tmp/Corvana/SetupCorvana.app/Contents/MacOS/SetupCorvana
step "launcher A is $version_a, the feed announces B = $version_b"

answer_alerts=1
alerts_allowed=1
check_signed_feed "$feed"
start_server "$feed"
start_watching_processes

install_launcher "launcher A"

offer_shown() { [ -f "$alerts/alert-1.txt" ]; }
wait_for 30 "the update offer" offer_shown
grep -qxF "message: $offer_text" "$alerts/alert-1.txt" ||
  fail "the first alert is not the update offer: $(cat "$alerts/alert-1.txt")"
[ "$(grep -m 1 '^button: ' "$alerts/alert-1.txt")" = "button: 1 Yes" ] ||
  fail "the offer's first button is not \"Yes\": $(cat "$alerts/alert-1.txt")"
step "the update offer was shown and answered \"Yes\""

installer_copy_seen() { [ -n "$(seen_pids_of "$installer_copy")" ]; }
wait_for 60 "the installer copy running from ${installer_copy#"$work/"}" installer_copy_seen
copy_line=$(awk -F '\t' -v exe="$installer_copy" '$2 == exe' "$processes_log" | head -n 1)
[ "$(cut -f 3 <<<"$copy_line")" = 1 ] && [ "$(cut -f 4 <<<"$copy_line")" = "-updater " ] ||
  fail "the installer copy did not get the single argument -updater: $(cut -f 3- <<<"$copy_line")"
copy_pid=$(cut -f 1 <<<"$copy_line")
step "the installer copy runs (process $copy_pid) with the single argument -updater"
manifest_read_before "CorvanaUpdater_$version_b.dmg" ||
  fail "launcher A did not read the release manifest before the updater image: $(cat "$work/server.log")"
step "launcher A read the signed release manifest before the updater image, and no signature file after it"

version_record_says_b() { [ "$(plist_string "$version_record" Version)" = "$version_b" ]; }
wait_for 60 "the version record saying $version_b" version_record_says_b
installed_version=$(plist_string "$home/Kelvra/Corvana/Corvana.app/Contents/Info.plist" CFBundleShortVersionString) || true
[ "$installed_version" = "$version_b" ] ||
  fail "the installed launcher's Info.plist says \"$installed_version\", not $version_b"
step "version record and installed Info.plist say $version_b"

wait_for_installed_launchers_window "launcher B"
launcher_b=$launcher_pid
step "launcher B (process $launcher_b) runs from the installed path and shows its window"

# Launcher A: every other process that ran the installed launcher.
mapfile -t launchers_a < <(seen_pids_of "$launcher_executable" | grep -vx "$launcher_b" | sort -u)
[ "${#launchers_a[@]}" -gt 0 ] || fail "no launcher process other than B was seen"
launcher_a_ended() {
  local pid running
  running=$(running_pids_of "$launcher_executable")
  for pid in "${launchers_a[@]}"; do
    grep -qx "$pid" <<<"$running" && return 1
  done
  return 0
}
wait_for 30 "launcher A (process ${launchers_a[*]}) ending by itself" launcher_a_ended
step "launcher A (process ${launchers_a[*]}) ended by itself"

wait_for 60 "the installer copy ending" process_ended "$copy_pid"
# TMPDIR may keep the installer copy that completed the update, and nothing else.
temporary_folder_clean() {
  [ "$(leftovers "$tmp")" = Corvana ] && [ "$(leftovers "$tmp/Corvana")" = SetupCorvana.app ]
}
wait_for_clean_folders temporary_folder_clean
step "TMPDIR keeps only Corvana/SetupCorvana.app; the volumes folder is empty"

check_alerts
[ "$(alert_count)" -eq 1 ] || fail "$(alert_count) alerts instead of the one offer"
process_ended "$launcher_b" && fail "launcher B ended"
screenshot "$output/updated-main.png"
step "one alert only; screenshot $output/updated-main.png"
[ ! -s "$opened" ] || step "the desktop was asked to open: $(tr '\n' ' ' <"$opened")"
session_ok=1
