#!/usr/bin/env bash
# docs/screenshots/station.png: the screenshot the station's browser test takes while four
# simulated docks are written in real time (one of them faulted), taken by that same test.
#   scripts/station-screenshot.sh [BUILD_DIR]   (default build/debug)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/debug}
bash tests/station/station_page_test.sh "$PWD/$build/cli/velkorctl" \
  "$PWD/$build/sim/velkor-dock-sim" "$PWD/resources/config.ini" \
  "$PWD/docs/screenshots/station.png"
echo "docs/screenshots/station.png"
