#!/usr/bin/env bash
# Builds the Debian package: an optimised build (the release preset's flags, stripped when packed) in build/package, installed under /usr by CPack.
# Prints the path of the .deb as its last line.
#   scripts/package.sh            # build/package/velkor-updater_<version>_<arch>.deb
#   JOBS=2 scripts/package.sh     # parallel build jobs (default: all cores)
# Extra arguments go to the configure step, e.g. -DVELKOR_USB_PID=1234 for another board.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
jobs=${JOBS:-$(nproc)}
build=build/package
mkdir -p "$build"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELKOR_WERROR=OFF \
  -DVELKOR_BUILD_TESTS=OFF -DVELKOR_BUILD_BENCH=OFF -DVELKOR_BUILD_FUZZ=OFF "$@" >"$build/configure.log" 2>&1 ||
  { cat "$build/configure.log"; exit 1; }
cmake --build "$build" -j "$jobs"
rm -f "$build"/*.deb
(cd "$build" && cpack -G DEB >cpack.log 2>&1) || { cat "$build/cpack.log"; exit 1; }
deb=$(ls "$build"/*.deb)
dpkg-deb --info "$deb" | sed -n '/Package:/,$p'
realpath "$deb"
