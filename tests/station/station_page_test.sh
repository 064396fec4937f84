#!/usr/bin/env bash
# The station's page in a real browser: four simulated docks written in real time (one faulted,
# one with markup in its serial) by velkorctl watch --serve, and headless Chromium on the page's
# live stream, driven by station_browser.py. It takes the page's screenshot while the docks are
# written (SCREENSHOT), reads the page once they are done against watch --json and /metrics
# (read by prometheus_client's parser), and sees the page tell a stopped, a lost and a refusing
# station.
#   station_page_test.sh VELKORCTL VELKOR_DOCK_SIM CONFIG_INI SCREENSHOT
# Exit 77 (skipped) without chromium or python3's prometheus_client.
set -euo pipefail
ctl=$1 sim=$2 config=$3 screenshot=$4
here=$(cd "$(dirname "$0")" && pwd)
browser=$(command -v chromium || command -v chromium-browser || true)
# Debian's python3, where python3-prometheus-client is, even when another one comes first.
py=python3
[ -x /usr/bin/python3 ] && py=/usr/bin/python3
if [ -z "$browser" ] || ! "$py" -c 'import prometheus_client' 2>/dev/null; then
  echo "skipped: needs chromium and python3-prometheus-client" >&2
  exit 77
fi
work=$(mktemp -d)
sim_pid="" watch_pid=""
cleanup() {
  [ -n "$watch_pid" ] && kill "$watch_pid" 2>/dev/null && wait "$watch_pid" 2>/dev/null
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
  [ -n "${STATION_KEEP:-}" ] && echo "kept $work" >&2 || rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/run" "$work/home"
cp "$config" "$work/run/config.ini"
export HOME="$work/home"  # the browser's profile and caches stay in the test's folder
# The docks' locks of this test only: another test's dock0 is another dock.
mkdir -m 700 "$work/runtime"
export XDG_RUNTIME_DIR="$work/runtime"

serial='<script>alert(1)</script>'
"$sim" --dir "$work/sims" --count 4 --time real --reset-delay-ms 500 \
  --fault-for "dock2:wrong-echo:code=0x12" --serial-for "dock0:SN-20417" \
  --serial-for "dock1:SN-20418" --serial-for "dock2:SN-20419" --serial-for "dock3:$serial" \
  >"$work/sim.log" 2>&1 &
sim_pid=$!
for _ in $(seq 200); do
  [ "$(ls "$work/sims" 2>/dev/null | grep -c '\.ctl$')" -ge 4 ] && break
  sleep 0.05
done

# Port 0: the station takes a free one and prints its address.
(cd "$work/run" && exec "$ctl" --simulator="$work/sims" watch --json --serve 127.0.0.1:0) \
  >"$work/watch.out" 2>"$work/watch.err" &
watch_pid=$!
url=""
for _ in $(seq 200); do
  url=$(sed -n 's/^velkorctl: station page at \(http[^ ]*\)$/\1/p' "$work/watch.err")
  [ -n "$url" ] && break
  sleep 0.05
done
[ -n "$url" ] || { echo "no page address: $(cat "$work/watch.err")" >&2; exit 1; }

status=0
"$py" "$here/station_browser.py" "$browser" "$work" "$url" "$ctl" "$watch_pid" "$screenshot" \
  "$serial" || status=$?
if [ "$status" != 0 ]; then
  echo "--- watch:" >&2; tail -20 "$work/watch.err" >&2
  echo "--- browser:" >&2; tail -20 "$work/browser.log" >&2
fi
exit "$status"
