#!/usr/bin/env bash
# velkorctl.exe watch --serve under Wine: two simulated docks (velkor-dock-sim.exe, in the same
# Wine prefix), and /api/docks fetched by the Linux curl over loopback until both are updated.
#   station_wine_test.sh BUILD_DIR VELKORCTL_EXE VELKOR_DOCK_SIM_EXE CONFIG_INI
set -euo pipefail
build=$1 ctl=$2 sim=$3 config=$4
run="$build/wine-run.sh"
command -v curl >/dev/null || { echo "skipped: needs curl" >&2; exit 77; }
py=python3
[ -x /usr/bin/python3 ] && py=/usr/bin/python3
work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/run"
cp "$config" "$work/run/config.ini"

# wine-run.sh readies the build's prefix; then the programs run as wine processes of their own
# (exec), so that the ids kept here are theirs and the cleanup ends them.
"$run" "$ctl" --version >/dev/null
eval "$(grep -E '^export (WINEPREFIX|WINEDEBUG|WINEDLLOVERRIDES)=' "$run")"
(exec wine "$sim" --dir "Z:$work/sims" --count 2 --time instant --reset-delay-ms 0) \
  >"$work/sim.log" 2>&1 &
pids+=($!)
(cd "$work/run" && exec wine "$ctl" --simulator="Z:$work/sims" watch --json \
  --serve 127.0.0.1:0) >"$work/watch.out" 2>"$work/watch.err" &
pids+=($!)
url=""
for _ in $(seq 600); do
  url=$(sed -n 's/^velkorctl: station page at \(http[^ ]*\)\r\{0,1\}$/\1/p' "$work/watch.err")
  [ -n "$url" ] && break
  sleep 0.1
done
[ -n "$url" ] || { echo "no page address: $(cat "$work/watch.err")" >&2; exit 1; }
for _ in $(seq 600); do
  if curl -sf "${url}api/docks" >"$work/docks.json" &&
      "$py" - "$work/docks.json" <<'PY'
import json, sys
j = json.load(open(sys.argv[1]))
states = sorted(d["state"] for d in j["docks"])
sys.exit(0 if states == ["updated", "updated"] and j["summary"]["updated"] == 2 else 1)
PY
  then
    echo "velkorctl.exe served /api/docks: $(head -c 200 "$work/docks.json")"
    exit 0
  fi
  sleep 0.2
done
echo "the docks were not shown updated: $(cat "$work/docks.json" 2>/dev/null)" >&2
cat "$work/watch.err" "$work/sim.log" >&2
exit 1
