#!/usr/bin/env bash
# Builds the Windows installer: the windows-release cross build of velkorctl.exe and
# velkor-dock-sim.exe, then NSIS (packaging/windows/). The last line of output is the
# installer's path, build/windows-release/velkor-updater-<version>-setup.exe.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${JOBS:-$(nproc)}

scripts/install-deps.sh >&2
cmake --preset windows-release >&2
cmake --build --preset windows-release -j "$jobs" --target velkorctl velkor-dock-sim >&2
packaging/windows/make-installer.sh build/windows-release .
