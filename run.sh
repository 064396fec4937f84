#!/usr/bin/env bash
# Runs the main job. For now: builds the programs and inspects the embedded firmware image.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)"
exec build/release/cli/velkorctl image-info --embedded "$@"
