#!/usr/bin/env bash
# Runs the main job. For now: builds the programs and inspects the embedded firmware image.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)"
# With a display: the window on a simulated dock (an older firmware, so the update is offered).
if [ -n "${DISPLAY:-}" ]; then
  top=$PWD
  run=$top/build/run
  mkdir -p "$run/Logs"
  [ -f "$run/config.ini" ] || cp resources/config.ini "$run/config.ini"
  simdir=$run/sim
  build/release/sim/velkor-dock-sim --dir "$simdir" --time real --firmware-version 1.11.9_00.01 &
  dock=$!
  trap 'kill $dock 2>/dev/null || true' EXIT
  (cd "$run" && "$top/build/release/app/velkor-updater" --simulator="$simdir")
  exit 0
fi
exec build/release/cli/velkorctl image-info --embedded "$@"
