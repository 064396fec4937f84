#!/usr/bin/env bash
# The zsh completion scripts the build wrote: named as zsh's autoloader wants them (_PROGRAM,
# first line "#compdef PROGRAM") and read by zsh without a syntax error.
# Usage: completion_zsh_test.sh COMPLETION_DIR   (the build's shell-completion folder)
# Exit 77: zsh is not installed.
set -euo pipefail
dir=$1
fail() { echo "FAIL: $*" >&2; exit 1; }
for p in velkorctl velkor-dock-sim; do
  f="$dir/zsh/_$p"
  [ -s "$f" ] || fail "no $f (build the ${p}_completion target)"
  [ "$(head -n 1 "$f")" = "#compdef $p" ] || fail "$f: first line is not '#compdef $p'"
done
command -v zsh >/dev/null || { echo "SKIP: zsh is not installed"; exit 77; }
for p in velkorctl velkor-dock-sim; do
  zsh -n "$dir/zsh/_$p" || fail "zsh cannot read $dir/zsh/_$p"
done
echo "zsh completion ok"
