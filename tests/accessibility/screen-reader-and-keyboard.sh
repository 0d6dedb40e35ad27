#!/usr/bin/env bash
# The launcher as a customer with a screen reader or the keyboard alone uses it,
# on a real X server with the desktop's accessibility bus: the installer puts
# the launcher into a fresh home; its window is read through AT-SPI in English
# and Japanese (roles, names, the focus on the start button), the start button
# is pressed through its accessible "Press" action and the status line's new
# text is seen as a name-changed event, on success and on failure; with real
# key events the focus ring shows on the screen, Tab and Shift+Tab move the
# focus, and Return runs the main job. The uninstaller's window is read in
# both languages too, and its question, a real alert, is seen opening on the
# bus and answered with Escape, which means its "No".
#
# Usage (under xvfb-run -a -s "-screen 0 1280x1024x24" dbus-run-session):
#   screen-reader-and-keyboard.sh BUILD_DIR [OUTPUT_DIR]
# Leaves tree-en.txt, tree-ja.txt, uninstaller-en.txt, uninstaller-ja.txt,
# alert-ja.txt and the screenshots focus-en.png, focus-ja.png, tab-ja.png,
# uninstaller-en.png, uninstaller-ja.png, alert-ja.png in OUTPUT_DIR (default: $CORVANA_E2E_OUTPUT, else BUILD_DIR/endtoend).
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/../endtoend/session.sh"

session_begin accessibility "$@"
checker=$here/atspi-check.py
# The Debian packages' Python, which has the AT-SPI bindings.
python=/usr/bin/python3
client_executable=$home/Kelvra/VelquinClient/VelquinClient.app/Contents/MacOS/VelquinClient
launcher_resources=$home/Kelvra/Corvana/Corvana.app/Contents/Resources

[ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ] || fail "no session bus: run under dbus-run-session"
"$python" -c 'import pyatspi' 2>/dev/null || fail "python3-pyatspi is missing (apt-get install python3-pyatspi)"
bus_launcher=/usr/libexec/at-spi-bus-launcher
[ -x "$bus_launcher" ] || fail "at-spi2-core is missing (apt-get install at-spi2-core)"

# The accessibility bus, switched on as a screen reader switches it on: the
# programs started from now on offer their windows on it.
"$bus_launcher" --launch-immediately >"$work/atspi-bus.log" 2>&1 &
child_pids+=("$!")
a11y_bus_up() {
  dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress >/dev/null 2>&1
}
wait_for 15 "the accessibility bus" a11y_bus_up
dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.freedesktop.DBus.Properties.Set \
  string:org.a11y.Status string:IsEnabled variant:boolean:true >/dev/null ||
  fail "the accessibility bus could not be switched on"
step "the accessibility bus runs and is switched on"

atspi() { "$python" "$checker" "$@"; }
text_of() { # LANGUAGE KEY: the launcher's text of KEY
  "$python" -c 'import sys, importlib.util as u
spec = u.spec_from_file_location("c", sys.argv[1]); c = u.module_from_spec(spec); spec.loader.exec_module(c)
print(c.read_strings(sys.argv[2])[sys.argv[3]])' "$checker" "$launcher_resources/$1.lproj/Localizable.strings" "$2"
}

client_running() { [ -n "$(running_pids_of "$client_executable")" ]; }
stop_client() {
  local pid
  for pid in $(running_pids_of "$client_executable"); do
    kill -TERM "$pid" 2>/dev/null || true
  done
  wait_for 10 "the client ending" eval '! client_running'
}

focus_ring_on_screen() { # LANGUAGE SCREENSHOT
  screenshot "$2"
  "$find_picture" "$2" "$launcher_resources/$1.lproj/button_bg_start_focus.gif" >/dev/null 2>>"$work/find-picture.log"
}
start_button_focused() { atspi focus "$main_pid" "$strings"; }
start_button_not_focused() { ! atspi focus "$main_pid" "$strings"; }

check_signed_feed "$dist/server"
start_server "$dist/server"
start_watching_processes
install_launcher "the launcher"

# --- English, through the accessibility bus ---
strings=$launcher_resources/en.lproj/Localizable.strings
title=$(text_of en MainMsgTitle)
wait_for 30 "the launcher's window \"$title\"" window_appears "$title" main_window
main_pid=$(timeout 10 xdotool getwindowpid "$main_window") || fail "the launcher's window names no process"
atspi tree "$main_pid" "$strings" >"$output/tree-en.txt" || fail "the English window's accessible tree"
step "English tree: frame \"$title\", start button \"$(text_of en MainStartButtonName)\" focused; $output/tree-en.txt"
wait_for 15 "the focus ring on the start button (English)" focus_ring_on_screen en "$output/focus-en.png"
step "the focus ring shows on the screen: $output/focus-en.png"

atspi press "$main_pid" "$strings" MainMsgDownloadSuccess || fail "the job pressed through the Press action"
wait_for 30 "the client started by the accessible press" client_running
step "Press action: the client runs, \"$(text_of en MainMsgDownloadSuccess)\" announced"
stop_client

# The update server stops: the next download fails, and the failure is announced.
kill -TERM "$server_pid"
wait_for 10 "the update server ending" process_ended "$server_pid"
atspi press "$main_pid" "$strings" MainMsgDownloadFailed || fail "the failure pressed through the Press action"
step "Press action without a server: \"$(text_of en MainMsgDownloadFailed)\" announced"
kill -TERM "$main_pid"
wait_for 10 "the English launcher ending" process_ended "$main_pid"

# --- Japanese, through the accessibility bus and the keyboard ---
start_server "$dist/server"
strings=$launcher_resources/ja.lproj/Localizable.strings
title=$(text_of ja MainMsgTitle)
run_program env LANGUAGE=ja "$launcher_executable" >"$work/launcher-ja.log" 2>&1 &
child_pids+=("$!")
# Found by its process (the title's check is the tree's): xdotool's name search
# does not match every Japanese title.
window_of_process() {
  main_pid=$(running_pids_of "$launcher_executable" | head -n 1)
  [ -n "$main_pid" ] || return 1
  main_window=$(timeout 10 xdotool search --onlyvisible --pid "$main_pid" 2>/dev/null | head -n 1)
  [ -n "$main_window" ]
}
wait_for 30 "the Japanese launcher's window" window_of_process
atspi tree "$main_pid" "$strings" >"$output/tree-ja.txt" || fail "the Japanese window's accessible tree"
step "Japanese tree: frame \"$title\", start button \"$(text_of ja MainStartButtonName)\" focused; $output/tree-ja.txt"
wait_for 15 "the focus ring on the start button (Japanese)" focus_ring_on_screen ja "$output/focus-ja.png"
step "the focus ring shows on the screen: $output/focus-ja.png"

timeout 10 xdotool windowfocus --sync "$main_window"
timeout 10 xdotool key Tab
wait_for 10 "Tab taking the focus to the links" start_button_not_focused
screenshot "$output/tab-ja.png"
! "$find_picture" "$output/tab-ja.png" "$launcher_resources/ja.lproj/button_bg_start_focus.gif" >/dev/null 2>&1 ||
  fail "the focus ring stays on the start button after Tab"
timeout 10 xdotool key shift+Tab
wait_for 10 "Shift+Tab bringing the focus back to the start button" start_button_focused
step "Tab leaves the start button (no ring: $output/tab-ja.png), Shift+Tab comes back"

timeout 10 xdotool key Return
wait_for 60 "the client started by Return on the start button" client_running
step "Return on the focused start button ran the main job: the client runs"

# --- The uninstaller, unattended: it waits while the launcher runs, with its window up ---
uninstaller_executable=$home/Kelvra/Corvana/UninstallCorvana.app/Contents/MacOS/UninstallCorvana
uninstaller_resources=$home/Kelvra/Corvana/UninstallCorvana.app/Contents/Resources
uninstaller_window_of() { # VARIABLE
  local pid
  pid=$(running_pids_of "$uninstaller_executable" | head -n 1)
  [ -n "$pid" ] || return 1
  timeout 10 xdotool search --onlyvisible --pid "$pid" >/dev/null 2>&1 || return 1
  printf -v "$1" '%s' "$pid"
}
uninstaller_ended() { [ -z "$(running_pids_of "$uninstaller_executable")" ]; }
for language in en ja; do
  run_program env LANGUAGE=$language VQC_UNINSTALL=AUTOMATIC "$uninstaller_executable" \
    >"$work/uninstaller-$language.log" 2>&1 &
  child_pids+=("$!")
  wait_for 15 "the uninstaller's window ($language)" uninstaller_window_of uninstaller_pid
  atspi uninstaller "$uninstaller_pid" "$uninstaller_resources/$language.lproj/main.strings" \
    >"$output/uninstaller-$language.txt" || fail "the uninstaller's accessible tree ($language)"
  screenshot "$output/uninstaller-$language.png"
  kill -TERM "$uninstaller_pid"
  wait_for 10 "the uninstaller ending" uninstaller_ended
  step "uninstaller ($language): frame named by its title, busy bar named; $output/uninstaller-$language.png"
done

# --- The uninstaller's question, a real alert: seen opening, answered with Escape ---
kill -TERM "$main_pid"
wait_for 10 "the Japanese launcher ending" process_ended "$main_pid"
strings=$uninstaller_resources/ja.lproj/main.strings
atspi alert "$strings" IDS_INFOTEXT_CONFIRM IDS_YES IDS_NO >"$output/alert-ja.txt" 2>"$work/alert.err" &
alert_reader=$!
child_pids+=("$alert_reader")
listening() { grep -qx listening "$output/alert-ja.txt"; }
wait_for 10 "the alert reader listening" listening
sleep 1  # the registry tells the programs about the new listener on its own time
run_program env -u CORVANA_ALERT_DIR LANGUAGE=ja "$uninstaller_executable" >"$work/uninstaller-alert.log" 2>&1 &
child_pids+=("$!")
wait_for 30 "the alert seen opening on the accessibility bus" process_ended "$alert_reader"
wait "$alert_reader" || fail "the alert as read: $(cat "$work/alert.err")"
screenshot "$output/alert-ja.png"
step "the question opened as an active alert with its message and buttons; $output/alert-ja.png"
alert_window=$(timeout 10 xdotool getactivewindow 2>/dev/null) || alert_window=
[ -n "$alert_window" ] && timeout 10 xdotool windowfocus --sync "$alert_window"
timeout 10 xdotool key Escape
wait_for 15 "the uninstaller ending after Escape" uninstaller_ended
[ -x "$launcher_executable" ] || fail "Escape removed the launcher: it should mean No"
step "Escape answered No: the uninstaller ended and removed nothing"

check_alerts
session_ok=1
