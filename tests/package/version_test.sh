#!/usr/bin/env bash
# A program answers --version with "NAME VERSION" and names the version on the first line of
# --help, both with exit code 0, on a terminal without a display, and without touching the
# user's folders. VERSION is the project() version of CMakeLists.txt, read here on its own.
# Usage: version_test.sh PROGRAM SOURCE_DIR
set -euo pipefail
prog=$1 source=$2
name=$(basename "$prog")
fail() { echo "FAIL: $name: $*" >&2; exit 1; }

version=$(sed -n 's/^project(velkor VERSION \([0-9][0-9.]*\)[ )].*/\1/p' "$source/CMakeLists.txt")
[ -n "$version" ] || fail "no project() version in $source/CMakeLists.txt"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/home"
# No display of any kind: the window program must answer before it looks for one.
run() {
  env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM -u XDG_DATA_HOME -u VELKOR_HOME \
    HOME="$work/home" "$prog" "$@" >"$work/out" 2>"$work/err"
}

run --version || fail "--version: exit code $? ($(cat "$work/err"))"
[ "$(cat "$work/out")" = "$name $version" ] || fail "--version printed '$(cat "$work/out")', not '$name $version'"

for args in "--help" "-h"; do
  run "$args" || fail "$args: exit code $? ($(cat "$work/err"))"
  first=$(head -n 1 "$work/out")
  [[ $first == "$name $version: "* ]] || fail "$args: first line '$first' does not name '$name $version'"
  grep -q -- '--version' "$work/out" || fail "$args does not list --version"
done

[ -z "$(ls -A "$work/home")" ] || fail "--help or --version wrote into the home folder: $(ls -A "$work/home")"
echo "$name $version ok"
