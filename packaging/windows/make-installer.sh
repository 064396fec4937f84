#!/usr/bin/env bash
# Makes the installers from a Windows build folder (programs already built):
#   make-installer.sh BUILD_DIR SOURCE_DIR
# Prints the Windows Installer package's path, BUILD_DIR/velkor-updater-<version>.msi, then (the
# last line) the NSIS installer's, BUILD_DIR/velkor-updater-<version>-setup.exe.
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
cp "$source/resources/config.ini" "$source/README.md" "$stage/"
# Windows opens a .md file with nothing: the guide goes as one HTML page.
"$source/packaging/windows/guide-html.py" "$source/docs/USER_GUIDE.md" "$stage/USER_GUIDE.html"

# The package's check for a running window (window-check.c), as small as it gets.
x86_64-w64-mingw32-gcc -std=c11 -Os -s -Wall -Wextra -Werror -municode -mwindows \
  -o "$stage/window-check.exe" "$source/packaging/windows/window-check.c"
msi="$build/velkor-updater-$version.msi"
"$source/packaging/windows/make-msi.sh" "$stage" "$version" "$msi" >&2
echo "$msi"

out="$build/velkor-updater-$version-setup.exe"
makensis -V2 -DVERSION="$version" -DSTAGE="$stage" -DOUTFILE="$out" \
  "$source/packaging/windows/installer.nsi" >&2
echo "$out"
