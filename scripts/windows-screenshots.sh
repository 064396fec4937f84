#!/usr/bin/env bash
# Takes the Windows window's screenshots under Wine on Xvfb against velkor-dock-sim.exe, in a
# Traditional Chinese system: idle, an update in progress, completed and failed. PNGs go to
# docs/screenshots/windows-*.png.
#   scripts/windows-screenshots.sh [BUILD_DIR]   (default: build/windows-release, built when missing)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${1:-build/windows-release}
out=$root/docs/screenshots
mkdir -p "$out"

if [ ! -f "$build/app/win32/velkor-updater.exe" ] || [ ! -f "$build/sim/velkor-dock-sim.exe" ]; then
  cmake --preset windows-release -DVELKOR_BUILD_APP=ON >/dev/null
  cmake --build --preset windows-release -j 2 --target velkor-updater velkor-dock-sim
  build=build/windows-release
fi
build=$(cd "$build" && pwd)
updater=$build/app/win32/velkor-updater.exe
docksim=$build/sim/velkor-dock-sim.exe

work=$(mktemp -d /tmp/velkor-windows-shots-XXXXXX)
export WINEPREFIX=$work/wineprefix WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
w() { LC_ALL=zh_TW.UTF-8 wine "$@"; }
simdir="Z:${work//\//\\}\\sim"
mkdir -m 700 "$work/sim"
mkdir -p "$work/run/Logs"
xvfb=""
cleanup() {
  # Wine's processes first, the X server last.
  wineserver -k 2>/dev/null || true
  if [ -n "$xvfb" ]; then kill "$xvfb" 2>/dev/null || true; fi
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# The build's settings with the automatic update at once, the long completion text (no
# automatic reset), and an origin in Chinese as a dock maker in Taiwan would write it (UTF-8),
# drawn through the font link to WenQuanYi Zen Hei.
sed -e 's/^DelayUpdate=.*/DelayUpdate=0/' -e 's/^AutoReset=.*/AutoReset=0/' \
    -e 's/^Origin=.*/Origin=Velkor 範例擴充座 (sample dock)/' \
    -e '/^\[MODE\]/,/^\[/ s/^AutoUpdate=.*/AutoUpdate=1/' \
    "$root/resources/config.ini" >"$work/run/config.ini"

# Xvfb picks a free display and tells its number once it accepts connections.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
xvfb=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=:$(head -n1 "$work/display")
scripts/wine-window-prefix.sh "$WINEPREFIX"

# The log is in code page 950: "程式啟動" (started), "更新完成" (completed), "更新失敗" (failed).
started=$(printf '\xb5\x7b\xa6\xa1\xb1\xd2\xb0\xca')
completed=$(printf '\xa7\xf3\xb7\x73\xa7\xb9\xa6\xa8')
failed=$(printf '\xa7\xf3\xb7\x73\xa5\xa2\xb1\xd1')
log() { cat "$work"/run/Logs/*.log 2>/dev/null || true; }
wait_for_log() {  # bytes, seconds
  for _ in $(seq $(( $2 * 10 ))); do LC_ALL=C grep -qF -- "$1" <(log) && return 0; sleep 0.1; done
  echo "timed out waiting for: $(iconv -f CP950 -t UTF-8 <<<"$1")" >&2; return 1
}
window_id() { xwininfo -root -tree | grep -F '"Velkor Updater"' | awk '{print $1; exit}'; }
shot() {  # name
  import -window "$(window_id)" "$out/windows-$1.png"
  echo "wrote docs/screenshots/windows-$1.png"
}
dock() {  # extra velkor-dock-sim options
  w "$docksim" --dir "$simdir" --name dock0 --time real "$@" >"$work/sim.log" 2>&1 &
  dockpid=$!
  for _ in $(seq 300); do compgen -G "$work/sim/*#dock0.pipe" >/dev/null && break; sleep 0.1; done
}
undock() {
  w "$docksim" ctl --dir "$simdir" --name dock0 quit >/dev/null 2>&1 || kill "$dockpid" 2>/dev/null || true
  wait "$dockpid" 2>/dev/null || true
}
# Each state in a window of its own, started on the dock that is already there, with a fresh log.
open_window() {
  rm -f "$work"/run/Logs/*.log
  (cd "$work/run" && w "$updater" --simulator="$simdir") >"$work/window.log" 2>&1 &
  windowpid=$!
  for _ in $(seq 300); do [ -n "$(window_id)" ] && break; sleep 0.1; done
  wait_for_log "$started" 30
}
close_window() {
  w taskkill /IM velkor-updater.exe >/dev/null 2>&1 || true
  wait "$windowpid" 2>/dev/null || true
}

open_window
sleep 1
shot idle
close_window

# An older firmware, updated at once: the gauge part-way through region 1, then the end.
dock --firmware-version 1.11.9_00.01
open_window
wait_for_log "write plan" 60
sleep 5
shot updating
wait_for_log "$completed" 120
sleep 1
shot completed
close_window
undock

# A dock of another board: the update fails.
dock --firmware-version 1.11.9_00.01 --fault wrong-board
open_window
wait_for_log "$failed" 60
sleep 1
shot failed
close_window
undock
