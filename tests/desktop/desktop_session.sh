#!/usr/bin/env bash
# Corvana on a Linux desktop as its customers meet it: the built tree installed
# into a prefix, its menu entries started as a desktop starts them (dex runs
# their Exec lines), under a window manager (openbox) on a real X server, by two
# plain users of this machine made for the test, with neither TMPDIR nor
# XDG_RUNTIME_DIR set. The loopback update server announces the next version:
#   1. user A's menu entry runs the packaged launcher, which offers the update;
#      "Yes" downloads it, the installer copy (in A's own temporary folder)
#      installs it into A's home and opens it: its window carries the launcher's
#      icon (_NET_WM_ICON), one window class (WM_CLASS Corvana, as StartupWMClass
#      says) and the strings table's title as it is; the desktop links are
#      executable desktop entries in the desktop folder that A configured
#      (XDG_DESKTOP_DIR), and the link starts the launcher;
#   2. a second start from the menu brings the first window forward and ends;
#   3. the uninstaller refuses while the menu-started launcher runs;
#   4. the menu now runs A's updated copy;
#   5. user B updates the same way: A's temporary folder does not stand in B's way;
#   6. while A's installer shows its "only an administrator" alert, B's launcher
#      still starts and shows its window;
#   7. B's launcher offers an update that arrives slowly: a small window shows
#      its progress; closing it ends the launcher and leaves no partial file.
# Screenshots go to OUTPUT_DIR. Runs as root (it makes and removes the users).
# Usage: desktop_session.sh BUILD_DIR CMAKE [OUTPUT_DIR]
set -euo pipefail

build=$(cd "$1" && pwd)
cmake=$2
output=${3:-$build/desktop-session}
port=8750
time_limit=$((SECONDS + ${CORVANA_DESKTOP_TIME_LIMIT:-200}))

step() { printf '[%s] %s\n' "$(date +%H:%M:%S)" "$*"; }
fail() {
  printf '[%s] FAILED: %s\n' "$(date +%H:%M:%S)" "$*" >&2
  exit 1
}
for tool in Xvfb openbox dex xprop xdotool import useradd userdel runuser; do
  command -v "$tool" >/dev/null || fail "$tool is missing (scripts/packages.sh test installs what this test needs)"
done
[ "$(id -u)" -eq 0 ] || fail "run as root: the test makes users of its own"

scratch=$(mktemp -d /tmp/corvana-desktop-XXXXXX)
chmod 0755 "$scratch"
mkdir -p "$output"
test_users=()
started=()

# Every process of the test's users, and every one the test started, ends; the
# users go with their homes and whatever they left in /tmp and /var/tmp.
cleanup() {
  local user uid pid
  for user in "${test_users[@]}"; do
    uid=$(id -u "$user" 2>/dev/null) || continue
    for pid in $(pgrep -u "$uid" || true); do kill -KILL "$pid" 2>/dev/null || true; done
  done
  # Waited for, so that the X display and the port are free when the next test starts.
  for pid in "${started[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${started[@]}"; do wait "$pid" 2>/dev/null || true; done
  for user in "${test_users[@]}"; do
    uid=$(id -u "$user" 2>/dev/null) || continue
    rm -rf "/tmp/corvana-$uid" "/tmp/corvana-$uid"-* "/tmp/corvana-volumes-$uid"
    rm -f /var/tmp/*".remote.app.Setup.$uid.lock" /var/tmp/*".remote.app.Setup.install.$uid.lock"
    userdel -r "$user" >/dev/null 2>&1 || true
  done
  rm -rf "$scratch"
}
trap cleanup EXIT

wait_for() {  # SECONDS WHAT COMMAND...
  local seconds=$1 what=$2
  shift 2
  local deadline=$((SECONDS + seconds))
  ((deadline < time_limit)) || deadline=$time_limit
  until "$@"; do
    ((SECONDS < deadline)) || fail "$what: not within $seconds s"
    sleep 0.25
  done
}

# --- the prefix, the X server, the window manager, the update server --------------
"$cmake" --install "$build" --prefix "$scratch/prefix" >"$scratch/install.log" 2>&1 ||
  { cat "$scratch/install.log" >&2; fail "cmake --install failed"; }
prefix=$scratch/prefix
menu_entry=$prefix/share/applications/corvana.desktop
Xvfb -displayfd 3 -ac -nolisten tcp -screen 0 1280x1024x24 3>"$scratch/display" 2>"$scratch/xvfb.log" &
started+=($!)
wait_for 10 "the X server" test -s "$scratch/display"
export DISPLAY=:$(cat "$scratch/display")
openbox --sm-disable >"$scratch/openbox.log" 2>&1 &
started+=($!)
window_manager_ready() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; }
wait_for 10 "the window manager" window_manager_ready
if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then fail "port $port is busy"; fi
next_version=$(sed -n 's/^CORVANA_NEXT_VERSION:[A-Z]*=//p' "$build/CMakeCache.txt")
"$build/tools/updateserver/corvana-update-server" --root "$build/dist/server-update" --port "$port" \
  >"$scratch/server.out" 2>"$scratch/server.log" &
server_pid=$!
started+=($server_pid)
wait_for 10 "the update server" grep -qs "listening" "$scratch/server.out"
step "display $DISPLAY with openbox; the update server announces $next_version"

# --- the users ------------------------------------------------------------------------
make_user() {  # NAME
  useradd -m -d "/home/$1" -s /bin/sh "$1" || fail "cannot make the user $1"
  test_users+=("$1")
  install -d -o "$1" -m 0700 "$scratch/alerts-$1"
}
user_a=cvdesk-a-$$
user_b=cvdesk-b-$$
make_user "$user_a"
make_user "$user_b"
# A's desktop folder is elsewhere, named in A's language.
install -d -o "$user_a" "/home/$user_a/.config"
printf 'XDG_DESKTOP_DIR="$HOME/デスクトップ"\n' >"/home/$user_a/.config/user-dirs.dirs"
chown "$user_a" "/home/$user_a/.config/user-dirs.dirs"

# Runs a command as the user, as the user's desktop session would (no TMPDIR, no
# XDG_RUNTIME_DIR); alerts go to the user's alert folder, answered at once
# unless ANSWER=no.
as_user() {  # USER COMMAND...
  local user=$1
  shift
  runuser -u "$user" -- env -i HOME="/home/$user" USER="$user" LOGNAME="$user" DISPLAY="$DISPLAY" \
    PATH="$prefix/bin:/usr/bin:/bin" LANGUAGE=en QT_QPA_PLATFORM=xcb CORVANA_ALERT_DIR="$scratch/alerts-$user" \
    CORVANA_ALERT_AUTO_ANSWER="$([ "${ANSWER:-}" = no ] && echo 0 || echo 1)" "$@"
}

# The processes of USER that run PROGRAM (by the executable behind them).
pids_running() {  # USER PROGRAM
  local uid pid
  uid=$(id -u "$1")
  for pid in $(pgrep -u "$uid" || true); do
    [ "$(readlink "/proc/$pid/exe" 2>/dev/null)" = "$2" ] && echo "$pid"
  done
  return 0
}
one_running() { [ "$(pids_running "$1" "$2" | wc -l)" -eq 1 ]; }
none_running() { [ -z "$(pids_running "$1" "$2")" ]; }
visible_window() { xdotool search --onlyvisible --pid "$1" 2>/dev/null | head -n 1; }
has_window() { [ -n "$(visible_window "$1")" ]; }
alert_file() { echo "$scratch/alerts-$1/alert-$2.txt"; }

installed_launcher() { echo "/home/$1/Kelvra/Corvana/Corvana.app/Contents/MacOS/Corvana"; }
packaged_launcher=$(readlink -f "$prefix/lib/corvana/Corvana.app/Contents/MacOS/Corvana")
window_title=$(sed -n 's/^"MainMsgTitle" = "\(.*\)";$/\1/p' "$build/dist/Corvana.app/Contents/Resources/en.lproj/Localizable.strings")

# Updates USER from the menu: the offer, "Yes", the installer copy in the user's
# own temporary folder, the new launcher with its window.
update_from_the_menu() {  # USER
  local user=$1 uid launcher
  uid=$(id -u "$user")
  as_user "$user" dex "$menu_entry"
  wait_for 30 "$user's update offer" test -f "$(alert_file "$user" 1)"
  grep -q '^button: 1 Yes' "$(alert_file "$user" 1)" || fail "$user's first alert is no update offer"
  launcher=$(installed_launcher "$user")
  wait_for 60 "$user's updated launcher" one_running "$user" "$launcher"
  wait_for 20 "the window of $user's updated launcher" has_window "$(pids_running "$user" "$launcher")"
  [ "$(stat -c '%U %a' "/tmp/corvana-$uid")" = "$user 700" ] ||
    fail "$user's temporary folder is $(stat -c '%U %a' "/tmp/corvana-$uid")"
  [ -x "/tmp/corvana-$uid/Corvana/SetupCorvana.app/Contents/MacOS/SetupCorvana" ] ||
    fail "the installer copy is not in $user's own temporary folder"
  [ "$(ls "$scratch/alerts-$user")" = "alert-1.txt" ] || fail "$user saw more alerts: $(cat "$scratch/alerts-$user"/*)"
  step "$user updated from the menu; the installer copy ran from /tmp/corvana-$uid (mode 700)"
}

# --- 1. user A updates from the menu ----------------------------------------------
update_from_the_menu "$user_a"
launcher_a=$(installed_launcher "$user_a")
pid_a=$(pids_running "$user_a" "$launcher_a")
window=$(visible_window "$pid_a")
[ "$(xprop -id "$window" WM_CLASS)" = 'WM_CLASS(STRING) = "Corvana", "Corvana"' ] ||
  fail "the launcher's window class: $(xprop -id "$window" WM_CLASS)"
grep -qx 'StartupWMClass=Corvana' "$menu_entry" || fail "the menu entry names no StartupWMClass=Corvana"
# xprop draws an icon it finds: "Icon (48 x 48):", one for each size.
icons=$(xprop -id "$window" _NET_WM_ICON | grep -c 'Icon ([0-9]* x [0-9]*)' || true)
[ "$icons" -ge 1 ] || fail "the launcher's window has no icon: $(xprop -id "$window" _NET_WM_ICON | head -n 2)"
[ "$(xprop -id "$window" _NET_WM_NAME)" = "_NET_WM_NAME(UTF8_STRING) = \"$window_title\"" ] ||
  fail "the launcher's title: $(xprop -id "$window" _NET_WM_NAME), not \"$window_title\""
import -window root "$output/updated-launcher.png"
step "the updated launcher's window: WM_CLASS Corvana, an icon, the title \"$window_title\""

desktop=/home/$user_a/デスクトップ
for link in Corvana "Uninstall Corvana"; do
  [ -f "$desktop/$link.desktop" ] && [ -x "$desktop/$link.desktop" ] || fail "no executable $desktop/$link.desktop"
done
grep -qF "Exec=\"$launcher_a\"" "$desktop/Corvana.desktop" || fail "the desktop link does not start $launcher_a"
[ ! -e "/home/$user_a/Desktop" ] || fail "links went to ~/Desktop, not to the configured desktop folder"
step "the desktop links are executable desktop entries in $desktop"

# --- 2. a second start brings the first one forward ----------------------------------
xdotool windowminimize "$window"
as_user "$user_a" dex "$menu_entry" 2>"$scratch/second-start.log"
wait_for 20 "the second launcher asking the first" grep -q "brought it to the front" "$scratch/second-start.log"
wait_for 10 "the second launcher ending" one_running "$user_a" "$launcher_a"
one_running "$user_a" "$launcher_a" || fail "a second start from the menu did not end: $(pids_running "$user_a" "$launcher_a")"
[ "$(pids_running "$user_a" "$launcher_a")" = "$pid_a" ] || fail "the first launcher is gone"
wait_for 10 "the first launcher's window shown again" has_window "$pid_a"
step "a second start from the menu brought the first launcher's window forward and ended"

# --- 3. the uninstaller refuses while the menu-started launcher runs ------------------
as_user "$user_a" corvana-uninstall || fail "the uninstaller ended with status $?"
message=$(sed -n 's/^"IDS_INFOTEXT_STILLACTIVE" = "\(.*\)";$/\1/p' "$prefix/lib/corvana/UninstallCorvana.app/Contents/Resources/en.lproj/main.strings")
grep -qxF "message: $message" "$(alert_file "$user_a" 2)" || fail "the uninstaller did not refuse: $(cat "$(alert_file "$user_a" 2)")"
[ -x "$launcher_a" ] || fail "the uninstaller removed the running launcher"
step "the uninstaller refused while the menu-started launcher ran"

# --- 4. the menu now runs the updated copy ------------------------------------------------
kill "$pid_a"
wait_for 10 "A's launcher ending" none_running "$user_a" "$launcher_a"
as_user "$user_a" dex "$menu_entry"
wait_for 20 "the updated copy started from the menu" one_running "$user_a" "$launcher_a"
none_running "$user_a" "$packaged_launcher" || fail "the menu started the packaged launcher again"
pid_a=$(pids_running "$user_a" "$launcher_a")
wait_for 20 "its window" has_window "$pid_a"
[ ! -e "$(alert_file "$user_a" 3)" ] || fail "the updated copy offered an update: $(cat "$(alert_file "$user_a" 3)")"
kill "$pid_a"
wait_for 10 "A's launcher ending" none_running "$user_a" "$launcher_a"
as_user "$user_a" dex "$desktop/Corvana.desktop"
wait_for 20 "the launcher started from the desktop link" one_running "$user_a" "$launcher_a"
kill "$(pids_running "$user_a" "$launcher_a")"
wait_for 10 "A's launcher ending" none_running "$user_a" "$launcher_a"
step "the menu and the desktop link run A's updated copy"

# --- 5. user B updates too -----------------------------------------------------------------
update_from_the_menu "$user_b"
launcher_b=$(installed_launcher "$user_b")
kill "$(pids_running "$user_b" "$launcher_b")"
wait_for 10 "B's launcher ending" none_running "$user_b" "$launcher_b"

# --- 6. A's installer at an alert does not keep B's launcher away ---------------------------
ANSWER=no as_user "$user_a" corvana-setup &
setup_pid=$!
wait_for 30 "A's installer alert" test -f "$(alert_file "$user_a" 3)"
grep -q '^message: Only an administrator' "$(alert_file "$user_a" 3)" ||
  fail "A's installer shows another alert: $(cat "$(alert_file "$user_a" 3)")"
as_user "$user_b" dex "$menu_entry"
wait_for 20 "B's launcher while A's installer waits" one_running "$user_b" "$launcher_b"
wait_for 20 "B's launcher's window" has_window "$(pids_running "$user_b" "$launcher_b")"
import -window root "$output/two-users.png"
echo 1 >"$scratch/alerts-$user_a/answer-3"
status=0
wait "$setup_pid" || status=$?
[ "$status" -eq 255 ] || fail "A's installer ended with $status, not 255"
step "B's launcher started while A's installer showed its alert"

# --- 7. the update's progress, and closing its window -------------------------------------
kill "$(pids_running "$user_b" "$launcher_b")"
wait_for 10 "B's launcher ending" none_running "$user_b" "$launcher_b"
kill "$server_pid"
wait_for 10 "the update server ending" bash -c "! (exec 3<>/dev/tcp/127.0.0.1/$port) 2>/dev/null"
# The slow feed's manifest and version file, signed with the build's key, with
# a serial above every one the launchers have seen.
slow_feed="$scratch/slow-feed"
mkdir "$slow_feed"
head -c 10485760 /dev/zero >"$slow_feed/CorvanaUpdater_9.0.0.0.dmg"
"$build/tools/publish/corvana-publish" --serial 9999999999 "$slow_feed" "$build/signing/demo.key" >/dev/null ||
  fail "the slow feed could not be published"
python3 "$(dirname "${BASH_SOURCE[0]}")/slow_feed.py" "$port" "$slow_feed" >"$scratch/slow.out" 2>&1 &
started+=($!)
wait_for 10 "the slow feed" grep -qs "listening" "$scratch/slow.out"
as_user "$user_b" dex "$menu_entry"
wait_for 20 "B's offer of 9.0.0.0" test -f "$(alert_file "$user_b" 2)"
wait_for 20 "B's launcher" one_running "$user_b" "$launcher_b"
pid_b=$(pids_running "$user_b" "$launcher_b")
wait_for 20 "the update's progress window" has_window "$pid_b"
window=$(visible_window "$pid_b")
[ "$(xprop -id "$window" WM_CLASS)" = 'WM_CLASS(STRING) = "Corvana", "Corvana"' ] ||
  fail "the progress window's class: $(xprop -id "$window" WM_CLASS)"
[ "$(xprop -id "$window" _NET_WM_ICON | grep -c 'Icon (' || true)" -ge 1 ] || fail "the progress window has no icon"
uid_b=$(id -u "$user_b")
partial_download() { find "/tmp/corvana-$uid_b" -name 'CorvanaUpdater_9.0.0.0.dmg' | grep -q .; }
wait_for 20 "the updater arriving" partial_download
import -window root "$output/update-progress.png"
xdotool windowactivate --sync "$window" key alt+F4
closed_at=$SECONDS
until none_running "$user_b" "$launcher_b"; do
  if ((SECONDS - closed_at >= 10)); then
    # Where each of its threads waits, for the report.
    for task in /proc/"$pid_b"/task/*; do
      echo "  thread $(cat "$task/comm" 2>/dev/null): $(cat "$task/wchan" 2>/dev/null)" >&2
    done
    fail "B's launcher ending with its progress window: not within 10 s"
  fi
  sleep 0.25
done
! partial_download || fail "the partial updater stayed: $(find "/tmp/corvana-$uid_b" -name 'CorvanaUpdater_*')"
step "the update's progress window showed; closing it ended the launcher and removed the partial download"

step "desktop session: every check held"
