#!/usr/bin/env bash
# Makes the installer from a Windows build folder (programs already built):
#   make-installer.sh BUILD_DIR SOURCE_DIR
# Prints the installer's path, BUILD_DIR/velkor-updater-<version>-setup.exe.
set -euo pipefail
build=$(cd "$1" && pwd)
source=$(cd "$2" && pwd)

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
[ -n "$version" ] || { echo "no project version in $build/CMakeCache.txt" >&2; exit 1; }

stage="$build/installer-stage"
rm -rf "$stage"
mkdir -p "$stage"
for program in app/win32/velkor-updater.exe cli/velkorctl.exe sim/velkor-dock-sim.exe; do
  [ -f "$build/$program" ] || { echo "$build/$program is not built" >&2; exit 1; }
  x86_64-w64-mingw32-strip -o "$stage/$(basename "$program")" "$build/$program"
done
cp "$source/resources/config.ini" "$source/README.md" "$source/docs/USER_GUIDE.md" "$stage/"

out="$build/velkor-updater-$version-setup.exe"
makensis -V2 -DVERSION="$version" -DSTAGE="$stage" -DOUTFILE="$out" \
  "$source/packaging/windows/installer.nsi" >&2
echo "$out"
