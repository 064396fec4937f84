#!/usr/bin/env bash
# Takes the window's screenshots under Xvfb against velkor-dock-sim: idle, an offered update,
# an update in progress, completed and failed. PNGs go to docs/screenshots/.
#   scripts/screenshots.sh [BUILD_DIR]      (default: build/release, built when missing)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${1:-build/release}
out=$root/docs/screenshots
mkdir -p "$out"

if [ ! -x "$build/app/velkor-updater" ] || [ ! -x "$build/sim/velkor-dock-sim" ]; then
  cmake --preset release >/dev/null
  cmake --build --preset release -j 2 --target velkor-updater velkor-dock-sim
  build=build/release
fi
updater=$root/$build/app/velkor-updater
docksim=$root/$build/sim/velkor-dock-sim

work=$(mktemp -d /tmp/velkor-shots-XXXXXX)
simdir=$work/sim
mkdir -p "$work/run/Logs"
pids=()
cleanup() {
  # The window and the docks first, the X server last.
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# The build's settings, with a countdown so the offered state can be seen, and the long
# completion text (no automatic reset).
sed -e 's/^DelayUpdate=.*/DelayUpdate=3/' -e 's/^AutoReset=.*/AutoReset=0/' \
    -e '/^\[MODE\]/,/^\[/ s/^AutoUpdate=.*/AutoUpdate=1/' \
    "$root/resources/config.ini" >"$work/run/config.ini"

# Xvfb picks a free display and tells its number once it accepts connections.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=:$(head -n1 "$work/display")
for _ in $(seq 50); do xwininfo -root >/dev/null 2>&1 && break; sleep 0.1; done

log() { cat "$work"/run/Logs/*.log 2>/dev/null || true; }
wait_for_log() {  # text, seconds
  for _ in $(seq $(( $2 * 10 ))); do log | grep -q "$1" && return 0; sleep 0.1; done
  echo "timed out waiting for: $1" >&2; return 1
}
window_id() { xwininfo -root -tree | grep -F '("velkor-updater"' | awk '{print $1; exit}'; }
shot() {  # name
  local id; id=$(window_id)
  import -window "$id" "$out/$1.png"
  echo "wrote docs/screenshots/$1.png"
}
dock() {  # extra velkor-dock-sim options
  "$docksim" --dir "$simdir" --time real "$@" >"$work/sim.log" 2>&1 &
  dockpid=$!
  pids+=($dockpid)
}
undock() {
  "$docksim" ctl --dir "$simdir" quit >/dev/null 2>&1 || kill "$dockpid" 2>/dev/null || true
  wait "$dockpid" 2>/dev/null || true
}

(cd "$work/run" && LC_ALL=C.UTF-8 exec "$updater" --simulator="$simdir") &
pids+=($!)
for _ in $(seq 100); do [ -n "$(window_id)" ] && break; sleep 0.1; done
wait_for_log "程式啟動" 10
sleep 1
shot idle

# An older firmware arrives: the update is offered and counts down three seconds.
dock --firmware-version 1.11.9_00.01
for _ in $(seq 100); do log | grep -q "version=" && break; sleep 0.1; done
sleep 0.7
shot offered

sleep 4
shot updating
wait_for_log "更新完成" 120
sleep 0.5
shot completed

# Unplugged, then a dock of another board: the update fails.
undock
sleep 1
dock --firmware-version 1.11.9_00.01 --fault wrong-board
wait_for_log "更新失敗" 60
sleep 0.5
shot failed
undock
