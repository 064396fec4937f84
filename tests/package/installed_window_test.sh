#!/usr/bin/env bash
# The installed window, started by its launcher in a user's folder under Xvfb, against
# velkor-dock-sim: the dock is plugged in, the automatic update runs (AutoUpdate on, no delay),
# and the window's final state (a screenshot), the daily log and the dock's new version are
# checked.
# Usage: installed_window_test.sh BIN_DIR                (the folder of the installed programs)
#        installed_window_test.sh --install BUILD_DIR    (installs the build in a scratch prefix)
set -euo pipefail
fail() { echo "FAIL: $*" >&2; exit 1; }
work=$(mktemp -d /tmp/velkor-installed-window-XXXXXX)
pids=()
cleanup() {
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
if [ "$1" = "--install" ]; then
  cmake --install "$2" --prefix "$work/prefix" >"$work/install.log" || { cat "$work/install.log"; fail "cmake --install"; }
  bin="$work/prefix/bin"
else
  bin=$(cd "$1" && pwd)
fi
for p in velkor-updater velkor-updater-launch velkor-dock-sim; do
  [ -x "$bin/$p" ] || fail "$bin/$p is not installed"
done
command -v Xvfb >/dev/null || fail "Xvfb is missing (scripts/install-deps.sh installs it)"
# A session of its own: home, runtime folder (where the single-instance lock lives), display.
export HOME="$work/home" VELKOR_HOME="$work/home/velkor" XDG_RUNTIME_DIR="$work/runtime"
unset XDG_DATA_HOME
mkdir -p "$HOME"; mkdir -m 700 "$XDG_RUNTIME_DIR"
simdir="$work/sim"; mkdir -m 700 "$simdir"

# The user's folder as the launcher makes it, with the automatic update on and no delay.
folder=$("$bin/velkor-updater-launch" --print-dir)
[ "$folder" = "$VELKOR_HOME" ] || fail "launcher prepared $folder"
sed -i -e '/^\[MODE\]/,/^\[/ s/^AutoUpdate=.*/AutoUpdate=1/' -e 's/^DelayUpdate=.*/DelayUpdate=0/' \
  "$folder/config.ini"
grep -q '^AutoUpdate=1' "$folder/config.ini" || fail "could not switch AutoUpdate on"

Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || fail "Xvfb did not start"
export DISPLAY=:$(head -n1 "$work/display")
for _ in $(seq 50); do xwininfo -root >/dev/null 2>&1 && break; sleep 0.1; done

log() { cat "$folder"/Logs/*.log 2>/dev/null || true; }
wait_for_log() {  # text, seconds
  for _ in $(seq $(( $2 * 10 ))); do log | grep -q "$1" && return 0; sleep 0.1; done
  log >&2; fail "timed out waiting for the log entry: $1"
}
window_id() { xwininfo -root -tree | grep -F '("velkor-updater"' | awk '{print $1; exit}'; }

# The window, from the launcher as the desktop entry starts it (here seeing simulated docks).
(cd / && LC_ALL=C.UTF-8 exec "$bin/velkor-updater-launch" --simulator="$simdir") >"$work/window.log" 2>&1 &
pids+=($!)
wait_for_log "程式啟動" 30
for _ in $(seq 100); do [ -n "$(window_id)" ] && break; sleep 0.1; done
[ -n "$(window_id)" ] || { cat "$work/window.log"; fail "no window"; }

# Plug the dock in: older firmware, so the update starts by itself.
"$bin/velkor-dock-sim" --dir "$simdir" --name dock0 --time real --firmware-version 1.11.9_00.01 \
  >"$work/sim.log" 2>&1 &
pids+=($!)
wait_for_log "version= 1.11.9_00.01" 30
wait_for_log "更新完成" 180
log | grep -q "更新失敗" && fail "the log has a failed update"

# With the sample's automatic reset the dock comes back and boots the new firmware.
state=""
for _ in $(seq 100); do
  state=$("$bin/velkor-dock-sim" ctl --dir "$simdir" --name dock0 state 2>/dev/null || true)
  grep -q '"plugged": *true' <<<"$state" && grep -q '"version": *"1.12.0_02.16"' <<<"$state" && break
  sleep 0.1
done
grep -q '"version": *"1.12.0_02.16"' <<<"$state" || fail "dock state: $state"
grep -q '"booted_region": *0' <<<"$state" || fail "dock did not boot region 0: $state"
# The window has handled the dock's return once it has read the new version.
wait_for_log "version= 1.12.0_02.16" 30

# The final state on screen: a full lime gauge, no red, no black "failed" status box. The
# window may still be painting: look again for a few seconds before giving up.
count() { convert "$work/final.png" -format %c histogram:info:- | awk -v c="$1" '$0 ~ c {gsub(":","",$1); print $1}' | head -n1; }
for _ in $(seq 50); do
  import -window "$(window_id)" "$work/final.png"
  lime=$(count '#00FF00'); red=$(count '#FF0000'); black=$(count '#000000 ')
  : "${lime:=0}" "${red:=0}" "${black:=0}"
  [ "$lime" -gt 5000 ] && [ "$red" -lt 100 ] && [ "$black" -lt 40000 ] && break
  sleep 0.1
done
[ "$lime" -gt 5000 ] || fail "the gauge is not full ($lime lime pixels)"
[ "$red" -lt 100 ] || fail "the gauge shows red ($red pixels)"
[ "$black" -lt 40000 ] || fail "the status area looks failed ($black black pixels)"
xwininfo -root -tree | grep -q '"Velkor Updater"' || fail "window caption"
if [ -n "${VELKOR_SCREENSHOT_OUT:-}" ]; then cp "$work/final.png" "$VELKOR_SCREENSHOT_OUT"; fi

echo "installed window ok: update completed, dock at 1.12.0_02.16, log in $folder/Logs"
