#!/usr/bin/env bash
# The main job, as a customer sees it: builds the programs, serves the built
# update feed on the loopback update server, installs the launcher with the
# installer into a demo home folder (build/demo/home) and starts it. Press the
# start button: the remote-support client is downloaded, installed into the demo
# home and opened. Everything the demo started ends when the launcher ends.
#
#   scripts/demo.sh            the current version is served: no update offer
#   scripts/demo.sh --update   a newer version is served: the launcher offers
#                              it, and "Yes" updates the launcher in place
#
# Without a display the demo runs on a virtual X server and presses the start
# button itself, as a person would (the pointer on the button, a click), answers
# the update offer with "Yes", and leaves screenshots in build/demo/.
#
# Options: --build-dir DIR (default build), --no-build (use what DIR holds).
set -euo pipefail
cd "$(dirname "$0")/.."
arguments=("$@")
update=false
build_dir=build
build=true
while [ $# -gt 0 ]; do
  case "$1" in
    --update) update=true ;;
    --build-dir) build_dir=$2; shift ;;
    --no-build) build=false ;;
    *) echo "usage: $0 [--update] [--build-dir DIR] [--no-build]" >&2; exit 2 ;;
  esac
  shift
done

# Without a display, start again on a virtual one.
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ -z "${CORVANA_DEMO_HEADLESS:-}" ]; then
  scripts/packages.sh demo
  export CORVANA_DEMO_HEADLESS=1
  # -noreset: the virtual display stays up between one program leaving and the
  # next arriving (the launcher handing over to the installer during an update).
  exec xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" "$0" "${arguments[@]}"
fi
headless=${CORVANA_DEMO_HEADLESS:-}
# On the virtual display the programs draw real windows there.
[ -n "$headless" ] && unset QT_QPA_PLATFORM

scripts/packages.sh demo
if [ "$build" = true ]; then
  cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$build_dir" -j "$(nproc)"
fi
build_dir=$(cd "$build_dir" && pwd)
dist=$build_dir/dist
feed=$dist/server
[ "$update" = true ] && feed=$dist/server-update
find_picture=$build_dir/tools/findpicture/corvana-find-picture
for needed in "$dist/SetupCorvana.app" "$feed/CorvanaVersion.txt" "$build_dir/tools/updateserver/corvana-update-server"; do
  [ -e "$needed" ] || { echo "$needed is missing: build first (cmake --build $build_dir)" >&2; exit 1; }
done

say() { printf '[demo] %s\n' "$*"; }
fail() { printf '[demo] FAILED: %s\n' "$*" >&2; exit 1; }

# A fresh demo folder each run: the home folder, and private temporary and
# volumes folders, so that nothing of an earlier run is found.
demo=$build_dir/demo
home=$demo/home
rm -rf "$demo"
mkdir -p "$home/Desktop" "$demo/tmp" "$demo/run"
chmod 700 "$demo/tmp" "$demo/run"
export HOME=$home TMPDIR=$demo/tmp XDG_RUNTIME_DIR=$demo/run
export LANGUAGE=${LANGUAGE:-en}

# Every process whose program lies in the demo folder or the build's programs.
demo_processes() {
  local entry exe
  for entry in /proc/[0-9]*; do
    exe=$(readlink "$entry/exe" 2>/dev/null) || continue
    case "$exe" in
      "$demo"/* | "$dist"/*) [ "${entry#/proc/}" != $$ ] && echo "${entry#/proc/}" ;;
    esac
  done
}
server_pid=
stop_everything() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
  local pids round
  for round in 1 2 3 4 5 6 7 8; do
    pids=$(demo_processes)
    [ -z "$pids" ] && return 0
    # shellcheck disable=SC2086
    kill $([ "$round" -gt 6 ] && echo -KILL) $pids 2>/dev/null || true
    sleep 0.25
  done
}
trap stop_everything EXIT

"$build_dir/tools/updateserver/corvana-update-server" --root "$feed" --port 8750 >"$demo/server.log" 2>&1 &
server_pid=$!
for _ in $(seq 50); do
  grep -q listening "$demo/server.log" 2>/dev/null && break
  kill -0 "$server_pid" 2>/dev/null || fail "the update server did not start (is port 8750 in use?): $(cat "$demo/server.log")"
  sleep 0.1
done
say "update server on http://127.0.0.1:8750/ serving $feed (version $(cat "$feed/CorvanaVersion.txt"))"
[ -s "$feed/CorvanaManifest.plist" ] || fail "the feed has no release manifest: build again (cmake --build $build_dir)"
for image in "$feed"/*.dmg; do
  [ -s "$image.sig" ] || fail "$image has no signature $image.sig: build again (cmake --build $build_dir)"
done
say "the feed's signed release manifest lists its images; the launcher checks each download against it with its PackagePublicKey"

"$dist/SetupCorvana.app/Contents/MacOS/SetupCorvana" setup "$home" >"$demo/setup.log" 2>&1 ||
  fail "the installer could not install the launcher: $(tail -n 5 "$demo/setup.log")"
launcher=$home/Kelvra/Corvana/Corvana.app/Contents/MacOS/Corvana
[ -x "$launcher" ] || fail "no launcher was installed at $launcher"
say "launcher installed into $home"

# The launcher, or the installer that an update hands over to, still runs.
launcher_running() {
  local pid exe
  for pid in $(demo_processes); do
    exe=$(readlink "/proc/$pid/exe" 2>/dev/null) || continue
    [ "$exe" = "$launcher" ] || [[ $exe == "$TMPDIR"Corvana/* || $exe == "$TMPDIR"/Corvana/* ]] && return 0
  done
  return 1
}

if [ -z "$headless" ]; then
  say "starting the launcher; close its window to end the demo"
  "$launcher" || true
  # An update ends the first launcher and starts the updated one through the installer.
  while launcher_running; do sleep 0.5; done
  say "the launcher has ended"
  exit 0
fi

# Headless: what a person would do, on the virtual screen.
for tool in xdotool import; do
  command -v "$tool" >/dev/null || fail "$tool is missing: scripts/packages.sh demo installs it"
done
[ -x "$find_picture" ] || fail "$find_picture is not built (cmake --build $build_dir)"

wait_until() { # SECONDS DESCRIPTION COMMAND...
  local limit=$1 what=$2
  shift 2
  local deadline=$((SECONDS + limit))
  until "$@"; do
    ((SECONDS < deadline)) || fail "gave up waiting for $what"
    sleep 0.25
  done
}
window_named() { timeout 10 xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -n 1; }
shows_window() { [ -n "$(window_named "$1")" ]; }
screenshot() { timeout 20 import -window "${2:-root}" "$1"; }
start_button_found() { # with the keyboard focus ring, where the window starts it, or without
  local picture pictures=$home/Kelvra/Corvana/Corvana.app/Contents/Resources/en.lproj
  screenshot "$demo/screen.png"
  for picture in button_bg_start_focus.gif button_bg_start.gif; do
    button=$("$find_picture" "$demo/screen.png" "$pictures/$picture" 2>/dev/null) && return 0
  done
  return 1
}
# A client that has ended but was not yet reaped by its parent does not count.
client_running() {
  local pid
  for pid in $(pgrep -x VelquinClient); do
    [ "$(awk '{print $3}' "/proc/$pid/stat" 2>/dev/null)" != Z ] && return 0
  done
  return 1
}

if client_running; then
  fail "a remote-support client already runs (process $(pgrep -x VelquinClient | tr '\n' ' ')): the launcher would only say so; end it first"
fi
"$launcher" >"$demo/launcher.log" 2>&1 &
title="Corvana Remote Support"
if [ "$update" = true ]; then
  wait_until 60 "the update offer" shows_window Corvana
  sleep 0.5
  screenshot "$demo/update-offer.png"
  say "the update offer shows: $demo/update-offer.png; answering Yes"
  timeout 10 xdotool windowfocus --sync "$(window_named Corvana)" key Return
  record=$home/Library/Preferences/com.kelvra.remote.app.Corvana.version.plist
  updated() { grep -q "<string>$(cat "$feed/CorvanaVersion.txt")</string>" "$record" 2>/dev/null; }
  wait_until 90 "the updated launcher" updated
  say "the launcher was updated to $(cat "$feed/CorvanaVersion.txt")"
fi
wait_until 60 "the launcher's window" shows_window "$title"
wait_until 20 "the start button on the screen" start_button_found
cp "$demo/screen.png" "$demo/main-before.png"
read -r x y <<<"$button"
say "start button at $x,$y: pressing it"
timeout 10 xdotool mousemove "$x" "$y" click 1
sleep 0.3
screenshot "$demo/main-after.png" "$(window_named "$title")" || screenshot "$demo/main-after.png"
wait_until 90 "the remote-support client" client_running
wait_until 30 "the client's window" shows_window VelquinClient
sleep 1
screenshot "$demo/client.png" "$(window_named VelquinClient)"
say "the client is installed at $home/Kelvra/VelquinClient and running"
manifest_at=$(grep -n "GET /CorvanaManifest.plist 200" "$demo/server.log" | tail -n 1 | cut -d: -f1)
package_at=$(grep -n "GET /VelquinClient.dmg 200" "$demo/server.log" | tail -n 1 | cut -d: -f1)
[ -n "$manifest_at" ] && [ -n "$package_at" ] && [ "$manifest_at" -lt "$package_at" ] ||
  fail "the launcher did not read the release manifest before the package: $(cat "$demo/server.log")"
say "the launcher read the signed release manifest, then checked the package against it before installing it"
say "screenshots: $demo/main-before.png $demo/main-after.png $demo/client.png$([ "$update" = true ] && echo " $demo/update-offer.png")"
