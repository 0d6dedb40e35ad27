#!/usr/bin/env bash
# The demo's headless path as CI runs it: no display, no person. The demo must
# open the client, leave screenshots that show something, and leave nothing of
# its own running.
# Usage: demo-headless.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
source_dir=$1
build_dir=$(cd "$2" && pwd)
demo=$build_dir/demo

fail() { echo "FAILED: $*" >&2; exit 1; }

env -u DISPLAY -u WAYLAND_DISPLAY -u CORVANA_DEMO_HEADLESS -u QT_QPA_PLATFORM \
  "$source_dir/scripts/demo.sh" --no-build --build-dir "$build_dir" >"$build_dir/demo-test.log" 2>&1 ||
  fail "the demo failed: $(tail -n 20 "$build_dir/demo-test.log")"
grep -q "the client is installed at $demo/home/Kelvra/VelquinClient and running" "$build_dir/demo-test.log" ||
  fail "the demo did not see the client run: $(cat "$build_dir/demo-test.log")"

for shot in main-before main-after client; do
  [ -s "$demo/$shot.png" ] || fail "no screenshot $shot.png"
  colours=$(identify -format '%k' "$demo/$shot.png")
  [ "$colours" -gt 1 ] || fail "the screenshot $shot.png is blank"
done
[ "$(compare -metric AE "$demo/main-before.png" "$demo/main-after.png" null: 2>&1 || true)" != 0 ] ||
  fail "the main window looks the same before and after the press"

for entry in /proc/[0-9]*; do
  exe=$(readlink "$entry/exe" 2>/dev/null) || continue
  state=$(awk '{print $3}' "$entry/stat" 2>/dev/null) || continue
  [ "$state" = Z ] && continue
  case "$exe" in
    "$demo"/* | "$build_dir"/dist/* | "$build_dir"/tools/*) fail "the demo left $exe running (${entry#/proc/})" ;;
  esac
done
echo "the demo opened the client, left its screenshots and stopped everything it started"
