#!/bin/sh
# Writes a program's shell completion script as the program prints it from its own
# command-line definitions, so it names exactly what its --help names.
# Usage: make-completion.sh PROGRAM bash|zsh OUTPUT
set -eu
prog=$1 shell=$2 out=$3
"$prog" --completion "$shell" >"$out.tmp"
[ -s "$out.tmp" ] || { echo "make-completion.sh: $prog --completion $shell printed nothing" >&2; exit 1; }
mv -f "$out.tmp" "$out"
