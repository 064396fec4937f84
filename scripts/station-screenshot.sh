#!/usr/bin/env bash
# docs/screenshots/station.png: the station's page in headless Chromium while four simulated
# docks are updated in real time (one of them faulted).
#   scripts/station-screenshot.sh [BUILD_DIR]   (default build/debug)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/debug}
ctl=$PWD/$build/cli/velkorctl sim=$PWD/$build/sim/velkor-dock-sim
work=$(mktemp -d)
pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$work"' EXIT
mkdir -p "$work/run" && cp resources/config.ini "$work/run/"
"$sim" --dir "$work/sims" --count 4 --time real --reset-delay-ms 500 \
  --fault-for "dock2:wrong-echo:code=0x12" --firmware-version-for "dock3:1.12.0_02.16" \
  --serial-for "dock0:SN-20417" --serial-for "dock1:SN-20418" --serial-for "dock2:SN-20419" \
  >"$work/sim.log" 2>&1 &
pids+=($!)
sleep 1
(cd "$work/run" && exec "$ctl" --simulator="$work/sims" watch --serve 127.0.0.1:0) \
  >"$work/watch.out" 2>"$work/watch.err" &
pids+=($!)
url=""
for _ in $(seq 100); do
  url=$(sed -n 's/^velkorctl: station page at \(http[^ ]*\)$/\1/p' "$work/watch.err")
  [ -n "$url" ] && break
  sleep 0.1
done
# Mid-update: the failed dock has its result, the others are writing.
sleep 4
mkdir -p docs/screenshots
HOME=$work chromium --headless --no-sandbox --disable-gpu --hide-scrollbars \
  --user-data-dir="$work/profile" --window-size=1280,860 --virtual-time-budget=3000 \
  --screenshot="$PWD/docs/screenshots/station.png" "${url}?poll" 2>/dev/null
echo "docs/screenshots/station.png"
