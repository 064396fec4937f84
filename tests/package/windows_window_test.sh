#!/usr/bin/env bash
# The installed window under Wine, on an Xvfb display of its own:
#   windows_window_test.sh BUILD_DIR SOURCE_DIR
# The installer is silently installed into a prefix of the test's own (the build's prefix stays
# headless) that shows windows through Wine's X11 driver, as a Traditional Chinese system with a
# CJK font. velkor-dock-sim.exe plugs in a dock with older firmware; the window, started in its
# folder with the automatic update on and no delay, updates it by itself. The day's log has the
# completion in Big5, the dock reports the new version after its reset, the window reads that
# version when the dock is back, and the window closes on WM_CLOSE.
set -euo pipefail
build=$(cd "$1" && pwd)
source=$(cd "$2" && pwd)
fail() { echo "windows_window: $*" >&2; exit 1; }
command -v Xvfb >/dev/null || fail "Xvfb is missing (scripts/install-deps.sh installs it)"

work=$(mktemp -d "$build/window-test-XXXXXX")
# No Mono or Gecko, and no menu entries for the installed shortcuts in the desktop of whoever
# runs the test.
export WINEPREFIX="$work/wineprefix" WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
# The same locale for every wine call: code page 950, where the log's Chinese texts have bytes.
w() { LC_ALL=zh_TW.UTF-8 wine "$@"; }
xvfb=""
cleanup() {
  wineserver -k 2>/dev/null || true
  if [ -n "$xvfb" ]; then kill "$xvfb" 2>/dev/null || true; fi
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# The log's texts in code page 950: "更新完成" (update completed) and "更新失敗" (failed).
completed=$(printf '\xa7\xf3\xb7\x73\xa7\xb9\xa6\xa8')
failed=$(printf '\xa7\xf3\xb7\x73\xa5\xa2\xb1\xd1')

setup=$("$source/packaging/windows/make-installer.sh" "$build" "$source" | tail -n 1)
[ -f "$setup" ] || fail "no installer at $setup"

# Xvfb picks a free display and tells its number once it accepts connections.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
xvfb=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || fail "Xvfb did not start"
export DISPLAY=:$(head -n1 "$work/display")

"$source/scripts/wine-window-prefix.sh" "$WINEPREFIX" || fail "could not make the prefix"
w "$setup" /S
wineserver -w
dir=$(find "$WINEPREFIX/drive_c/users" -maxdepth 5 -type d \
  -path "*/AppData/Local/Programs/Velkor Updater" | head -n 1)
[ -n "$dir" ] && [ -f "$dir/velkor-updater.exe" ] || fail "velkor-updater.exe was not installed"
sed -i -e '/^\[MODE\]/,/^\[/ s/^AutoUpdate=.*/AutoUpdate=1/' -e 's/^DelayUpdate=.*/DelayUpdate=0/' \
  "$dir/config.ini"
grep -q '^AutoUpdate=1' "$dir/config.ini" || fail "could not switch AutoUpdate on"

log() { cat "$dir"/Logs/*.log 2>/dev/null || true; }
has() { LC_ALL=C grep -qF -- "$1" <(log); }
show_log() { log | iconv -f CP950 -t UTF-8 -c >&2 || true; }
window_id() { xwininfo -root -tree | grep -F '"Velkor Updater"' | awk '{print $1; exit}'; }

# One dock with older firmware, in a fresh simulator folder.
mkdir -m 700 "$work/sim"
simdir="Z:${work//\//\\}\\sim"
(cd "$dir" && w ./velkor-dock-sim.exe --dir "$simdir" --name dock0 --time real \
  --firmware-version 1.11.9_00.01) >"$work/sim.log" 2>&1 &
sim=$!
ctl() { (cd "$dir" && w ./velkor-dock-sim.exe ctl --dir "$simdir" --name dock0 "$@"); }
for _ in $(seq 300); do compgen -G "$work/sim/*#dock0.pipe" >/dev/null && break; sleep 0.1; done
compgen -G "$work/sim/*#dock0.pipe" >/dev/null ||
  { cat "$work/sim.log" >&2; fail "the dock was not plugged in"; }

# The window from its folder, as the Start-menu entry starts it.
(cd "$dir" && w ./velkor-updater.exe --simulator="$simdir") >"$work/window.log" 2>&1 &
window=$!
for _ in $(seq 1800); do
  has "$completed" && break
  ! has "$failed" || { show_log; fail "the update failed"; }
  kill -0 "$window" 2>/dev/null ||
    { cat "$work/window.log" >&2; show_log; fail "the window ended before the update completed"; }
  sleep 0.1
done
has "$completed" || { show_log; fail "no completed update in the log after 180 s"; }
has "version= 1.11.9_00.01" || { show_log; fail "the log does not name the dock's old version"; }
[ -n "$(window_id)" ] || { xwininfo -root -tree >&2; fail "no window captioned Velkor Updater"; }

# With the sample's automatic reset the dock comes back and boots the new firmware.
state=""
for _ in $(seq 100); do
  state=$(ctl state 2>/dev/null || true)
  grep -q '"plugged": *true' <<<"$state" && grep -q '"version": *"1.12.0_02.16"' <<<"$state" && break
  sleep 0.1
done
grep -q '"version": *"1.12.0_02.16"' <<<"$state" || fail "dock state: $state"
grep -q '"booted_region": *0' <<<"$state" || fail "the dock did not boot region 0: $state"
# The window has handled the dock's return once it has read the new version.
for _ in $(seq 300); do has "version= 1.12.0_02.16" && break; sleep 0.1; done
has "version= 1.12.0_02.16" ||
  { show_log; fail "the window did not read the new version of the dock back from its reset"; }

# Closed as Windows closes a window (WM_CLOSE), the window ends.
w taskkill /IM velkor-updater.exe >/dev/null 2>&1 || fail "taskkill found no velkor-updater.exe"
for _ in $(seq 300); do kill -0 "$window" 2>/dev/null || break; sleep 0.1; done
! kill -0 "$window" 2>/dev/null || fail "the window did not close on WM_CLOSE"
status=0; wait "$window" || status=$?
[ "$status" -eq 0 ] ||
  { cat "$work/window.log" >&2; fail "the window ended with exit code $status"; }
ctl quit >/dev/null 2>&1 || fail "the simulator did not take quit"
for _ in $(seq 100); do kill -0 "$sim" 2>/dev/null || break; sleep 0.1; done
! kill -0 "$sim" 2>/dev/null || fail "the simulator did not stop"
echo "windows_window: ok (update completed, dock at 1.12.0_02.16)"
