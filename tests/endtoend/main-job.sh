#!/usr/bin/env bash
# The launcher's main job as a customer does it, on a real X server: the
# installer puts the launcher into a fresh home, the launcher's window shows, the
# start button is found on the screen and clicked, and the remote-support client
# gets downloaded from the loopback update server, installed and opened.
#
# With CORVANA_E2E_PUBLISHED_FEED=1 the feed is not the build's but one that
# corvana-publish makes from the client's application folder.
#
# Usage (under xvfb-run -a -s "-screen 0 1280x1024x24"):
#   main-job.sh BUILD_DIR [OUTPUT_DIR]
# Leaves main-before.png, main-after.png and client.png in OUTPUT_DIR
# (default: $CORVANA_E2E_OUTPUT, else BUILD_DIR/endtoend). Exits 0 only when every check held.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/session.sh"

session_begin main-job "$@"
client_executable=$home/Kelvra/VelquinClient/VelquinClient.app/Contents/MacOS/VelquinClient

feed=$dist/server
if [ "${CORVANA_E2E_PUBLISHED_FEED:-0}" = 1 ]; then
  # The feed as a vendor publishes it: the build's updater image and the client's
  # application folder, turned into a feed by corvana-publish with the build's key.
  feed=$work/feed
  mkdir "$feed"
  cp "$dist/server"/CorvanaUpdater_*.dmg "$feed/"
  key=$(cache_value CORVANA_SIGNING_KEY)
  [ -n "$key" ] || key=$build/signing/demo.key
  "$build/tools/publish/corvana-publish" --client-app "$dist/VelquinClient.app" --vendor Kelvra \
    --vendor-prefix com.kelvra --client-package VelquinClient.dmg "$feed" "$key" >"$work/publish.log" 2>&1 ||
    fail "corvana-publish failed: $(cat "$work/publish.log")"
  step "corvana-publish made the feed ${feed#"$work/"}: $(tr '\n' ';' <"$work/publish.log")"
fi
check_signed_feed "$feed"
start_server "$feed"
start_watching_processes

install_launcher "the launcher"

wait_for_installed_launchers_window "the launcher"
step "the launcher's window shows (process $launcher_pid)"

wait_for 15 "the start button on the screen" screenshot_shows_start_button "$output/main-before.png"
step "start button found at $button_x,$button_y ($button_picture); screenshot $output/main-before.png"

timeout 10 xdotool mousemove "$button_x" "$button_y" click 1
step "start button clicked"

client_running() {
  local pid
  for pid in $(pgrep -x VelquinClient); do
    [ "$(readlink "/proc/$pid/exe" 2>/dev/null)" = "$client_executable" ] && return 0
  done
  return 1
}
wait_for 60 "a process named VelquinClient running the installed client" client_running
wait_for 30 "the client's window \"VelquinClient\"" window_appears VelquinClient client_window
step "the client runs and shows its window"
[ -x "$client_executable" ] || fail "the client is not installed at $client_executable"
manifest_read_before VelquinClient.dmg ||
  fail "the launcher did not read the release manifest before the package: $(cat "$work/server.log")"
step "the launcher read the signed release manifest before the package, and no signature file after it"

# The launcher removes its downloaded package, and detaches the package's image,
# once the client is open: allow it a moment.
temporary_folder_clean() { [ -z "$(leftovers "$tmp")" ]; }
wait_for_clean_folders temporary_folder_clean
step "TMPDIR is empty; the volumes folder is empty"

screenshot "$output/main-after.png"
screenshot "$output/client.png" "$client_window"
check_alerts
step "screenshots $output/main-after.png, $output/client.png"
[ ! -s "$opened" ] || step "the desktop was asked to open: $(tr '\n' ' ' <"$opened")"
session_ok=1
