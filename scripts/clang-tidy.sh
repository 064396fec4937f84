#!/usr/bin/env bash
# The checks of .clang-tidy over the core's sources (and the core headers they include), with the
# compile commands of a build folder: build/debug unless given, configured first when needed.
# Prints the findings; exits 1 when there are any.
set -uo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/debug}
jobs=${JOBS:-$(nproc)}
tidy=$(command -v clang-tidy-14 || command -v clang-tidy) || { echo "clang-tidy is missing"; exit 1; }
if [ ! -f "$build/compile_commands.json" ]; then
  cmake --preset "$(basename "$build")" >/dev/null || exit 1
fi
# The compile commands are GCC's: clang does not know every warning flag in them. The Windows
# files (*_win32.cpp) are not in a Linux build's commands and are left out.
git ls-files 'core/src/*.cpp' ':!:core/src/*_win32.cpp' |
  xargs -P "$jobs" -n 1 "$tidy" -p "$build" --quiet --extra-arg=-Wno-unknown-warning-option \
    >"$build/clang-tidy.log" 2>&1
status=$?
grep -E '(warning|error): ' "$build/clang-tidy.log" | sort -u
[ "$status" -eq 0 ] && echo "clang-tidy: core clean" || echo "clang-tidy: findings above"
exit $((status != 0))
