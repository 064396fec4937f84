#!/usr/bin/env bash
# Runs the main job: builds the programs, then plugs in a simulated dock with an older firmware
# (velkor-dock-sim, in a private temporary folder) and updates it: with a display in the window,
# otherwise with `velkorctl update` from a run folder holding config.ini and Logs/.
set -euo pipefail
cd "$(dirname "$0")"
# Only what the three programs need: the tests, benchmarks and their packages are test.sh's.
scripts/install-deps.sh run
cmake --preset programs >/dev/null
cmake --build --preset programs -j "$(nproc)" --target velkorctl velkor-dock-sim velkor-updater

top=$PWD
bin=$top/build/programs
run=$top/build/run
mkdir -p "$run/Logs"
[ -f "$run/config.ini" ] || cp resources/config.ini "$run/config.ini"

tmp=$(mktemp -d "${TMPDIR:-/tmp}/velkor-run.XXXXXX")
simdir=$tmp/sim
"$bin/sim/velkor-dock-sim" --dir "$simdir" --name dock0 --time real \
  --firmware-version 1.11.9_00.01 >"$tmp/dock-sim.log" 2>&1 &
dock=$!
trap 'kill "$dock" 2>/dev/null || true; wait "$dock" 2>/dev/null || true; rm -rf "$tmp"' EXIT
# The control socket comes after the dock's: once it is there, the dock is plugged in.
for _ in $(seq 300); do [ -e "$simdir/dock0.ctl" ] && break; sleep 0.1; done

# With a display: the window on the simulated dock.
if [ -n "${DISPLAY:-}" ]; then
  (cd "$run" && "$bin/app/velkor-updater" --simulator="$simdir")
  exit 0
fi

status=0
(cd "$run" && "$bin/cli/velkorctl" --simulator="$simdir" update "$@") || status=$?
echo "--- the dock afterwards (velkor-dock-sim ctl state):"
"$bin/sim/velkor-dock-sim" ctl --dir "$simdir" --name dock0 state
echo
echo "--- the day's log: $(ls -t "$run"/Logs/*.log | head -n 1)"
exit "$status"
