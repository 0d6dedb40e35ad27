# The set-up, the bounded waits and the clean-up that the end-to-end scripts
# share. Sourced by main-job.sh and self-update.sh, which run under xvfb-run:
#   session_begin NAME BUILD_DIR [OUTPUT_DIR]
# makes the private folders and the test home, and from then on every way out of
# the script ends every process it started (its children, and the programs that
# the installer and the launcher start, found by their executables below the
# test's own folders) and removes the test home.

readonly e2e_port=8750
readonly e2e_window_title="Corvana Remote Support"

step() { printf '[%s] %s\n' "$(date +%H:%M:%S)" "$*"; }
fail() {
  printf '[%s] FAILED: %s\n' "$(date +%H:%M:%S)" "$*" >&2
  exit 1
}

# The string of KEY in an XML property list (the first <string> after <key>KEY</key>).
plist_string() {
  local file=$1 key=$2 text
  [ -f "$file" ] || return 1
  text=$(<"$file")
  [[ $text == '<?xml'* || $text == '<plist'* ]] || return 1
  local pattern="<key>${key}</key>[[:space:]]*<string>([^<]*)</string>"
  [[ $text =~ $pattern ]] || return 1
  printf '%s\n' "${BASH_REMATCH[1]}"
}

# The value of a CMake cache variable of the build.
cache_value() {
  sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt" | head -n 1
}

need_program() {
  command -v "$1" >/dev/null 2>&1 || fail "$1 is missing: install the Debian package $2 (apt-get install $2)"
}

session_begin() {
  session_name=$1
  # Every wait ends by this time (seconds of the script), well inside ctest's TIMEOUT of 180 s.
  session_deadline=$((SECONDS + ${CORVANA_E2E_TIME_LIMIT:-140}))
  [ -n "${2:-}" ] || fail "usage: $0 BUILD_DIR [OUTPUT_DIR]"
  build=$(cd "$2" && pwd) || fail "no build folder $2"
  output=${3:-${CORVANA_E2E_OUTPUT:-$build/endtoend}}
  dist=$build/dist
  setup_program=$dist/SetupCorvana.app/Contents/MacOS/SetupCorvana
  server_program=$build/tools/updateserver/corvana-update-server
  find_picture=${CORVANA_FIND_PICTURE:-$build/tools/findpicture/corvana-find-picture}
  user=$(id -un)

  need_program xdotool xdotool
  need_program import imagemagick
  [ -n "${DISPLAY:-}" ] || fail "no X display: run under xvfb-run -a -s \"-screen 0 1280x1024x24\""
  local program
  for program in "$setup_program" "$server_program" "$find_picture"; do
    [ -x "$program" ] || fail "$program is not built (cmake --build $build)"
  done

  mkdir -p "$output"
  output=$(cd "$output" && pwd)
  work=$(mktemp -d "$output/$session_name.XXXXXX")
  chmod 0700 "$work"
  processes_log=$work/processes.txt
  : >"$processes_log"
  session_ok=0
  child_pids=()
  watcher_pid=
  base=
  trap session_end EXIT
  trap 'exit 129' HUP
  trap 'exit 130' INT
  trap 'exit 143' TERM

  # The installation takes its owner from the third element of the home path
  # (/corvana-e2e-XXXXXX/<user name>), so the home sits in a folder of its own at the top.
  base=$(mktemp -d /corvana-e2e-XXXXXX 2>/dev/null) ||
    fail "cannot make a test home below /: the installation takes its owner from the home path /corvana-e2e-XXXXXX/$user, run as a user who may write to / (root)"
  home=$base/$user
  mkdir -m 0700 "$home"
  tmp=$work/tmp
  runtime=$work/runtime
  alerts=$work/alerts
  mkdir -m 0700 "$tmp" "$runtime" "$alerts"
  volumes=$runtime/corvana-volumes
  opened=$work/opened.txt
  : >"$opened"
  # The desktop's opener (for folders shown after an update) only writes down what it was asked to open.
  opener=$work/opener.sh
  printf '#!/bin/sh\nprintf "%%s\\n" "$*" >>"%s"\n' "$opened" >"$opener"
  chmod 0755 "$opener"
  alerts_allowed=0
  launcher_executable=$home/Kelvra/Corvana/Corvana.app/Contents/MacOS/Corvana
  version_record=$home/Library/Preferences/com.kelvra.remote.app.Corvana.version.plist

  # A desktop session always has X clients of its own (a window manager, a
  # panel). A bare X server without any resets whenever its last client leaves,
  # and a program connecting in that moment is refused and aborts: the launcher
  # started by an installer that just ended, the installer copy started by a
  # launcher that just ended. This client, which only holds its connection,
  # stands for the session's own ones until the end.
  xdotool sleep 86400 >/dev/null 2>&1 &
  session_client=$!
  child_pids+=("$session_client")
  wait_for 10 "the session's own X client connecting" holds_a_socket "$session_client"
  step "work folder $work, test home $home"
}

# Runs a program of the product as the customer's session would: the test home,
# the private TMPDIR and XDG_RUNTIME_DIR, English, the alert folder, this X display.
run_program() {
  env -u LC_ALL -u LC_MESSAGES -u LANG -u QT_SCALE_FACTOR -u QT_SCREEN_SCALE_FACTORS \
      -u QT_ENABLE_HIGHDPI_SCALING -u CORVANA_SYSTEM_VERSION_PLIST -u CORVANA_ALERT_AUTO_ANSWER \
      HOME="$home" TMPDIR="$tmp" XDG_RUNTIME_DIR="$runtime" LANGUAGE=en QT_QPA_PLATFORM=xcb \
      CORVANA_ALERT_DIR="$alerts" CORVANA_OPEN_PROGRAM="$opener" ${answer_alerts:+CORVANA_ALERT_AUTO_ANSWER=1} \
      "$@"
}

alert_count() {
  local files=("$alerts"/alert-*.txt)
  [ -e "${files[0]}" ] || { echo 0; return; }
  echo "${#files[@]}"
}

check_alerts() {
  local count
  count=$(alert_count)
  if [ "$count" -gt "$alerts_allowed" ]; then
    local file
    for file in "$alerts"/alert-*.txt; do
      printf -- '--- %s\n' "${file##*/}" >&2
      cat "$file" >&2
    done
    fail "$count alert(s) shown where $alerts_allowed was expected"
  fi
}

# wait_for SECONDS WHAT COMMAND...: runs COMMAND every quarter second until it
# succeeds; fails when SECONDS have passed, or as soon as an unexpected alert
# shows. No wait goes past the session's own time limit, so the clean-up always
# runs before ctest's TIMEOUT would stop the script.
wait_for() {
  local seconds=$1 what=$2
  shift 2
  local deadline=$((SECONDS + seconds))
  if ((deadline > session_deadline)); then
    deadline=$session_deadline
  fi
  while :; do
    check_alerts
    watcher_alive
    note_processes
    if "$@"; then
      return 0
    fi
    ((SECONDS < deadline)) || fail "$what: not within ${seconds} s"
    sleep 0.25
  done
}

process_ended() { ! kill -0 "$1" 2>/dev/null; }
holds_a_socket() { find "/proc/$1/fd" -lname 'socket:*' 2>/dev/null | grep -q .; }

start_server() {
  local feed=$1 url
  url=$(plist_string "$dist/Corvana.app/Contents/Resources/Settings.plist" VersionFile) ||
    fail "the built launcher's Settings.plist names no VersionFile"
  [[ $url == "http://127.0.0.1:$e2e_port/"* ]] ||
    fail "the built launcher asks $url; these tests serve http://127.0.0.1:$e2e_port/ (configure with the default CORVANA_UPDATE_BASE_URL)"
  if (exec 3<>"/dev/tcp/127.0.0.1/$e2e_port") 2>/dev/null; then
    fail "port $e2e_port on 127.0.0.1 is busy (another update server or demo is running); the launcher's settings name http://127.0.0.1:$e2e_port/"
  fi
  "$server_program" --root "$feed" --port "$e2e_port" >"$work/server.out" 2>"$work/server.log" &
  server_pid=$!
  child_pids+=("$server_pid")
  wait_for 10 "the update server listening on 127.0.0.1:$e2e_port" server_listening
  step "update server serves ${feed#"$build/"} on 127.0.0.1:$e2e_port"
}

# The launcher read the feed's signed release manifest before it asked for FILE,
# and asked for no signature file: the manifest carries the signatures (the
# server logs every request).
manifest_read_before() { # FILE
  local manifest_at file_at
  manifest_at=$(grep -nx "GET /CorvanaManifest.plist 200" "$work/server.log" | head -n 1 | cut -d: -f1)
  file_at=$(grep -nx "GET /$1 200" "$work/server.log" | head -n 1 | cut -d: -f1)
  [ -n "$manifest_at" ] && [ -n "$file_at" ] && [ "$manifest_at" -lt "$file_at" ] &&
    ! grep -q "^GET /$1.sig" "$work/server.log"
}

# Every image of the feed is signed and listed in its release manifest, and the
# launcher carries the key that checks them.
check_signed_feed() { # FEED
  local image key
  key=$(plist_string "$dist/Corvana.app/Contents/Resources/Settings.plist" PackagePublicKey) ||
    fail "the built launcher's Settings.plist has no PackagePublicKey"
  [ -n "$key" ] || fail "the built launcher's PackagePublicKey is empty"
  [ -s "$1/CorvanaManifest.plist" ] || fail "the feed $1 has no release manifest CorvanaManifest.plist"
  for image in "$1"/*.dmg; do
    [ -s "$image.sig" ] || fail "the feed serves $image without its signature $image.sig"
    sed -n '/<data>/,/<\/data>/p' "$1/CorvanaManifest.plist" | grep -v data | tr -d ' \t' | base64 -d |
      grep -q "<string>${image##*/}</string>" ||
      fail "the release manifest of $1 does not list ${image##*/}"
  done
  step "every image of ${1#"$build/"} is signed and listed in its manifest; the launcher checks them with its PackagePublicKey"
}

server_listening() {
  if process_ended "$server_pid"; then
    fail "the update server ended: $(cat "$work/server.log") (is port $e2e_port busy?)"
  fi
  grep -qx "listening on 127.0.0.1:$e2e_port" "$work/server.out"
}

# The processes of the test: every process whose executable lies in the test
# home or the private TMPDIR, as "PID EXECUTABLE".
scan_processes() {
  find /proc -mindepth 2 -maxdepth 2 -name exe \( -lname "$home/*" -o -lname "$tmp/*" \) \
    -printf '%h %l\n' 2>/dev/null | sed 's|^/proc/||'
}

# Writes down, in the order first seen, every (process, executable) of the test
# with its arguments: "PID<TAB>EXECUTABLE<TAB>ARGUMENT COUNT<TAB>ARGUMENTS (%q)".
# The watcher does so fifty times a second; the waits do so too, so that nothing
# long-lived is missed should the watcher fall behind.
declare -A noted=()
note_processes() {
  local pid exe argv line
  while read -r pid exe; do
    [ -n "${noted["$pid $exe"]:-}" ] && continue
    noted["$pid $exe"]=1
    argv=()
    mapfile -d '' -t argv <"/proc/$pid/cmdline" 2>/dev/null || true
    line=$(printf '%s\t%s\t%d\t' "$pid" "$exe" "$((${#argv[@]} > 0 ? ${#argv[@]} - 1 : 0))")
    [ "${#argv[@]}" -gt 1 ] && line+=$(printf '%q ' "${argv[@]:1}")
    printf '%s\n' "$line" >>"$processes_log"
  done < <(scan_processes)
}

start_watching_processes() {
  (
    while :; do
      note_processes
      sleep 0.02
    done
  ) 2>"$work/watcher.log" &
  watcher_pid=$!
  child_pids+=("$watcher_pid")
}

watcher_alive() {
  [ -z "$watcher_pid" ] || ! process_ended "$watcher_pid" ||
    fail "the process watcher ended: $(cat "$work/watcher.log")"
}

# Processes seen with this executable, in the order first seen.
seen_pids_of() {
  awk -F '\t' -v exe="$1" '$2 == exe { print $1 }' "$processes_log"
}

running_pids_of() {
  scan_processes | awk -v exe="$1" '{ pid = $1; $1 = ""; if (substr($0, 2) == exe) print pid }'
}

visible_window() { # TITLE: the first mapped window of exactly this title
  local id
  id=$(timeout 10 xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -n 1) || return 1
  [ -n "$id" ] || return 1
  printf '%s\n' "$id"
}

window_appears() { # TITLE VARIABLE
  local id
  id=$(visible_window "$1") || return 1
  printf -v "$2" '%s' "$id"
}

# Waits for the installed launcher's window, which must belong to a process of
# the installed launcher's program; sets launcher_window and launcher_pid.
wait_for_installed_launchers_window() { # WHOSE (for the messages: "the launcher", "launcher B")
  wait_for 30 "$1's window \"$e2e_window_title\"" window_appears "$e2e_window_title" launcher_window
  launcher_pid=$(timeout 10 xdotool getwindowpid "$launcher_window") || fail "the launcher's window names no process"
  [ "$(readlink "/proc/$launcher_pid/exe")" = "$launcher_executable" ] ||
    fail "the window \"$e2e_window_title\" belongs to $(readlink "/proc/$launcher_pid/exe"), not the installed launcher"
}

screenshot() { # FILE [WINDOW]
  timeout 20 import -window "${2:-root}" "$1" || fail "the screenshot $1 could not be taken"
}

# Finds the start button on the screen as a person would see it, in its normal
# or its hover picture, each with or without the focus ring; sets button_x and
# button_y. The window may still be painting its first frame, so the screenshot
# is taken again until it shows.
find_start_button() {
  local shot=$1 pictures=$dist/Corvana.app/Contents/Resources/en.lproj
  local picture found
  for picture in button_bg_start_focus.gif button_bg_start.gif button_bg_start_hover_focus.gif \
                 button_bg_start_hover.gif; do
    if found=$("$find_picture" "$shot" "$pictures/$picture" 2>>"$work/find-picture.log"); then
      read -r button_x button_y <<<"$found"
      button_picture=$picture
      return 0
    fi
  done
  return 1
}

screenshot_shows_start_button() {
  screenshot "$1"
  find_start_button "$1"
}

# Installs the launcher into the test home as an update does (SetupCorvana
# -updater), which then opens the installed launcher.
install_launcher() { # DESCRIPTION
  step "installing $1: SetupCorvana -updater"
  run_program "$setup_program" -updater >"$work/installer.log" 2>&1 &
  local installer_pid=$! installer_status=0
  child_pids+=("$installer_pid")
  wait_for 60 "the installer ending" process_ended "$installer_pid"
  wait "$installer_pid" || installer_status=$?
  [ "$installer_status" -eq 0 ] || fail "the installer ended with $installer_status: $(cat "$work/installer.log")"
  [ -x "$launcher_executable" ] || fail "no launcher installed at $launcher_executable"
  step "installer done; $1 installed at ${launcher_executable#"$home/"}"
}

leftovers() { find "$1" -mindepth 1 -maxdepth 1 -printf '%f\n' 2>/dev/null; }
volumes_empty() { [ -d "$volumes" ] && [ -z "$(leftovers "$volumes")" ]; }

# wait_for_clean_folders CHECK: waits (bounded) until the command CHECK finds
# TMPDIR holding nothing it should not, and nothing is attached in the volumes
# folder; the programs tidy up just after their last visible step.
wait_for_clean_folders() {
  local deadline=$((SECONDS + 15))
  ((deadline <= session_deadline)) || deadline=$session_deadline
  until "$1" && volumes_empty; do
    check_alerts
    if ((SECONDS >= deadline)); then
      "$1" || fail "TMPDIR keeps: $(find "$tmp" -mindepth 1 -maxdepth 3 | sed "s|^$tmp/||" | tr '\n' ' ')"
      [ -d "$volumes" ] || fail "the volumes folder $volumes was never made: the images were attached elsewhere"
      fail "the volumes folder keeps: $(leftovers "$volumes" | tr '\n' ' ')"
    fi
    sleep 0.25
  done
}

# Stops the test's processes: first politely, then for good.
stop_test_processes() {
  local pids=() pid round
  for round in 1 2 3 4 5 6 7 8 9 10 11 12; do
    mapfile -t pids < <(scan_processes | cut -d ' ' -f 1)
    [ "${#pids[@]}" -eq 0 ] && return 0
    if [ "$round" -le 8 ]; then
      kill -TERM "${pids[@]}" 2>/dev/null || true
    else
      kill -KILL "${pids[@]}" 2>/dev/null || true
    fi
    sleep 0.25
  done
  echo "processes of the test could not be stopped: ${pids[*]}" >&2
}

session_end() {
  local status=$?
  trap - EXIT HUP INT TERM
  set +e
  if [ "$status" -ne 0 ]; then
    [ -n "${DISPLAY:-}" ] && timeout 10 import -window root "$work/screen-at-failure.png" 2>/dev/null
    # What the whole machine shares: the installer's lock files, and processes by
    # these names (the launcher leaves at once while another installation runs, and
    # refuses to start the client while another one runs), perhaps of another test run.
    printf 'on this machine: %s %s\n' "$(ls /var/tmp/*.remote.app.Setup*.lock 2>/dev/null | tr '\n' ' ')" \
      "$(pgrep -a -x 'SetupCorvana|Corvana|VelquinClient' | tr '\n' ';')" >&2
  fi
  if [ -n "$base" ]; then
    stop_test_processes
  fi
  local pid
  for pid in "${child_pids[@]}"; do
    kill -TERM "$pid" 2>/dev/null
  done
  for pid in "${child_pids[@]}"; do
    timeout 5 tail --pid="$pid" -f /dev/null 2>/dev/null || kill -KILL "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
  done
  if [[ -n $base && $base == /corvana-e2e-* ]]; then
    rm -rf -- "$base"
  fi
  if [ "$status" -eq 0 ] && [ "$session_ok" -eq 1 ]; then
    rm -rf -- "$work"
    step "$session_name: everything held"
    exit 0
  fi
  if [ -n "${work:-}" ] && [ -d "$work" ]; then
    echo "the work folder is kept for a look: $work" >&2
  fi
  [ "$status" -eq 0 ] && status=1
  exit "$status"
}
