#!/usr/bin/env bash
# What drawing the progress costs an update: a simulated dock on a real clock (velkor-dock-sim
# --time real), updated by velkorctl with its output on a terminal, and the same update with
# its output redirected to a file; each run's wall time and velkorctl's CPU time.
#   bench/console_bench.sh BUILD_DIR [ROUNDS] [DOCKS]
# BUILD_DIR: a Linux build (build/release, build/debug). DOCKS > 1 runs `update --all`, which
# draws the several-dock board. The terminals: a pseudo-terminal of `script` (util-linux) (80 and 40
# columns) and a tmux pane (80 columns), which reads every escape as a terminal does.
# A Windows build (build/windows) runs under Wine instead, in a prefix of its own that draws on
# the X display in DISPLAY (an Xvfb): velkorctl.exe with its output redirected to a file, and in
# a console window of wineconsole. The times are taken around the batch file that runs it, so
# the console's start is counted (`wineconsole cmd /c exit` tells how much).
set -euo pipefail
build=$(cd "$1" && pwd)
rounds=${2:-3}
docks=${3:-1}
source=$(cd "$(dirname "$0")/.." && pwd)
ctl=$build/cli/velkorctl
if [ -f "$build/cli/velkorctl.exe" ]; then
  [ -n "${DISPLAY:-}" ] || { echo "a Windows build needs DISPLAY (wineconsole's window)" >&2; exit 2; }
  export WINEPREFIX=$build/console-bench-prefix WINEDEBUG=-all
  export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
  wine wineboot -u >/dev/null 2>&1
  drive=$WINEPREFIX/drive_c
  mkdir -p "$drive/run/Logs"
  cp "$source/resources/config.ini" "$drive/run/config.ini"
  winpath() { echo "Z:${1//\//\\}"; }
  update="update"
  [ "$docks" -eq 1 ] || update="update --all"
  for how in file console; do
    redirect=""
    [ "$how" = console ] || redirect=' > C:\out.txt 2>&1'
    printf '@echo off\r\ncd /d C:\\run\r\n%s --simulator=C:\\sim %s%s\r\necho %%ERRORLEVEL%% > C:\\status.txt\r\n' \
      "$(winpath "$build/cli/velkorctl.exe")" "$update" "$redirect" >"$drive/$how.bat"
  done
  start=$(date +%s.%N); wineconsole cmd /c exit; echo "wineconsole's own start: $(echo "$(date +%s.%N) - $start" | bc) s"
  printf '%-9s %s\n' "output" "wall s, each round"
  for how in file console; do
    line=""
    for _ in $(seq "$rounds"); do
      rm -rf "$drive/sim" "$drive/status.txt"
      wine "$build/sim/velkor-dock-sim.exe" --dir 'C:\sim' --count "$docks" --time real \
        --firmware-version 1.11.9_00.01 >"$WINEPREFIX/sim.log" 2>&1 &
      dock=$!
      for _ in $(seq 300); do [ -e "$drive/sim/dock$((docks - 1)).ctl" ] && break; sleep 0.1; done
      start=$(date +%s.%N)
      if [ "$how" = console ]; then wineconsole cmd /c 'C:\console.bat'; else wine cmd /c 'C:\file.bat'; fi
      wall=$(echo "$(date +%s.%N) - $start" | bc)
      for ((i = 0; i < docks; i++)); do
        wine "$build/sim/velkor-dock-sim.exe" ctl --dir 'C:\sim' --name "dock$i" quit >/dev/null 2>&1 || true
      done
      wait "$dock" 2>/dev/null || true
      dock=""
      [ "$(tr -d '\r ' <"$drive/status.txt")" = 0 ] || { echo "velkorctl.exe failed ($how)" >&2; exit 1; }
      line+="  $(printf '%.2f' "$wall")"
    done
    printf '%-9s%s\n' "$how" "$line"
  done
  exit 0
fi
sim=$build/sim/velkor-dock-sim
work=$(mktemp -d "${TMPDIR:-/tmp}/velkor-console-bench.XXXXXX")
dock=""
trap '[ -z "$dock" ] || kill "$dock" 2>/dev/null || true; tmux -L velkor-bench kill-server 2>/dev/null || true; rm -rf "$work"' EXIT
mkdir -p "$work/run/Logs"
cp "$source/resources/config.ini" "$work/run/config.ini"
update=(update)
[ "$docks" -eq 1 ] || update=(update --all)

# One update: a new simulator with the older firmware, then velkorctl through $1 (file, script,
# script40, tmux). Prints the wall and CPU seconds.
one() {
  local how=$1 simdir="$work/sim.$RANDOM"
  "$sim" --dir "$simdir" --count "$docks" --time real --firmware-version 1.11.9_00.01 \
    >"$work/sim.log" 2>&1 &
  dock=$!
  for _ in $(seq 300); do [ -e "$simdir/dock$((docks - 1)).ctl" ] && break; sleep 0.1; done
  local cmd="cd '$work/run' && /usr/bin/time -f '%e %U %S %x' -o '$work/time' '$ctl' --simulator='$simdir' ${update[*]}"
  case "$how" in
    file) bash -c "$cmd" >"$work/out" 2>&1 ;;
    script) script -q -e -c "stty cols 80 rows 24; $cmd" /dev/null >"$work/out" 2>&1 ;;
    script40) script -q -e -c "stty cols 40 rows 24; $cmd" /dev/null >"$work/out" 2>&1 ;;
    tmux)
      tmux -L velkor-bench new-session -d -x 80 -y 24 "$cmd; tmux -L velkor-bench wait-for -S done"
      tmux -L velkor-bench wait-for done ;;
  esac
  kill "$dock" 2>/dev/null || true
  wait "$dock" 2>/dev/null || true
  dock=""
  rm -f "$work/run/Logs/"*.log
  local wall user system status
  read -r wall user system status < <(tail -n 1 "$work/time")
  [ "$status" = 0 ] || { echo "velkorctl ended with $status ($how)" >&2; cat "$work/out" >&2; exit 1; }
  echo "$wall $(echo "$user + $system" | bc)"
}

printf '%-9s %s\n' "output" "wall s / velkorctl CPU s, each round"
for how in file script script40 tmux; do
  line=""
  for _ in $(seq "$rounds"); do
    read -r wall cpu < <(one "$how")
    line+="  $wall / $cpu"
  done
  printf '%-9s%s\n' "$how" "$line"
done
