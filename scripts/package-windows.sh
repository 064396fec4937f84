#!/usr/bin/env bash
# Builds the Windows installers: the windows-release cross build of velkor-updater.exe (the
# window), velkorctl.exe and velkor-dock-sim.exe, then the Windows Installer package (wixl) and
# NSIS's installer (packaging/windows/). The last two lines of output are their paths,
# build/windows-release/velkor-updater-<version>.msi and ...-<version>-setup.exe.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${JOBS:-$(nproc)}

scripts/install-deps.sh >&2
# The window on: a build folder configured before it was built for Windows has it off in its cache.
cmake --preset windows-release -DVELKOR_BUILD_APP=ON >&2
cmake --build --preset windows-release -j "$jobs" --target velkor-updater velkorctl velkor-dock-sim >&2
packaging/windows/make-installer.sh build/windows-release .
