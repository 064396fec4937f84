#!/usr/bin/env bash
# Builds the Windows installer: the windows-release cross build of velkor-updater.exe (the
# window), velkorctl.exe and velkor-dock-sim.exe, then NSIS (packaging/windows/). The last line
# of output is the installer's path, build/windows-release/velkor-updater-<version>-setup.exe.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${JOBS:-$(nproc)}

scripts/install-deps.sh >&2
# The window on: a build folder configured before it was built for Windows has it off in its cache.
cmake --preset windows-release -DVELKOR_BUILD_APP=ON >&2
cmake --build --preset windows-release -j "$jobs" --target velkor-updater velkorctl velkor-dock-sim >&2
packaging/windows/make-installer.sh build/windows-release .
