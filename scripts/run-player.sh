#!/usr/bin/env bash
# Runs the player as a developer sees it: installs what is missing, builds the development
# build (player address http://localhost:5174), serves dist/ there and starts the player on the
# current display. Without a display it runs under xvfb-run for a while and saves a screenshot.
#   scripts/run-player.sh [seconds]   (seconds: how long to run without a display; default 20)
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup-debian.sh

port=5174
build=build-dev
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZQ_WARNINGS_AS_ERRORS=ON \
  -DZQ_PLAYER_URL="http://localhost:$port" -DZQ_BUILD_TESTS=OFF -DZQ_BUILD_BENCH=OFF
# The player runs its start-up tools (reg, powercfg) from build-dev/wintools, beside its folder.
cmake --build "$build" --parallel "$(nproc)" --target zandrelquove_player zq_wintools zq_dev_server

"$build/dev/zq_dev_server" dist "$port" &
server=$!
trap 'kill "$server" 2>/dev/null || true' EXIT
# The server must answer before the player asks for its page.
for _ in $(seq 50); do
  if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then break; fi
  sleep 0.1
done

# The player's files (player.json, logs, its autostart entry) go to a folder of the build, so
# a development run never adds itself to the developer's own logon.
home="$PWD/$build/run-home"
mkdir -p "$home/config" "$home/state" "$home/data" "$home/cache"
export XDG_CONFIG_HOME="$home/config" XDG_STATE_HOME="$home/state" XDG_DATA_HOME="$home/data"
export XDG_CACHE_HOME="$home/cache"
echo "player files in $home"

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  "$build/bin/zandrelquove_player"
  exit $?
fi

seconds=${1:-20}
screenshot="$build/player-screenshot.png"
echo "no display: running the player under xvfb-run for ${seconds}s, screenshot in $screenshot"
xvfb-run -a -s "-screen 0 1920x1080x24" bash -c '
  "$1" & player=$!
  sleep "$2"
  import -window root "$3"
  kill "$player" 2>/dev/null || true
  wait "$player" 2>/dev/null || true
' run-player "$build/bin/zandrelquove_player" "$seconds" "$screenshot"
echo "screenshot saved: $screenshot"
