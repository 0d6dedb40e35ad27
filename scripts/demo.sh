#!/usr/bin/env bash
# Builds the programs, starts the loopback update server on the folder that the
# build prepared, and starts the launcher against it. Without a display the
# launcher runs in a virtual X server.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/packages.sh demo

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVANA_BUILD_TESTS=OFF >/dev/null
cmake --build build -j "$(nproc)"

port=8750
server=build/tools/updateserver/corvana-update-server
"$server" --root build/dist/server --port "$port" &
server_pid=$!
trap 'kill "$server_pid" 2>/dev/null || true' EXIT
sleep 0.5

launcher=build/dist/Corvana.app/Contents/MacOS/Corvana
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  "$launcher"
else
  xvfb-run -a "$launcher"
fi
