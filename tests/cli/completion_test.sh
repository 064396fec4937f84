#!/usr/bin/env bash
# Completes velkorctl and velkor-dock-sim command lines in bash with bash-completion loaded, as
# Tab does: bash-completion finds each script the build wrote by the program's name, then the
# completion function gets the words and the cursor's word and fills COMPREPLY.
# Usage: completion_test.sh COMPLETION_DIR   (the build's shell-completion folder)
# Exit 77: bash-completion is not installed.
dir=$1
fail() { echo "FAIL: $*" >&2; exit 1; }
loader=/usr/share/bash-completion/bash_completion
[ -r "$loader" ] || { echo "SKIP: bash-completion is not installed ($loader)"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# bash-completion looks in $BASH_COMPLETION_USER_DIR/completions for a script named as the
# command, as it looks in /usr/share/bash-completion/completions for installed ones.
mkdir -p "$work/user/completions"
for p in velkorctl velkor-dock-sim; do
  [ -s "$dir/bash/$p" ] || fail "no $dir/bash/$p (build the ${p}_completion target)"
  cp "$dir/bash/$p" "$work/user/completions/$p"
done
export BASH_COMPLETION_USER_DIR="$work/user"
# shellcheck disable=SC1090
. "$loader" || fail "cannot load $loader"

# The completion function bash-completion registered for a command.
declare -A function_of
for p in velkorctl velkor-dock-sim; do
  _completion_loader "$p" >/dev/null 2>&1
  spec=$(complete -p "$p" 2>/dev/null) || fail "bash-completion did not load a completion for $p"
  [[ $spec =~ -F\ ([^ ]+) ]] || fail "$p: no completion function in: $spec"
  function_of[$p]=${BASH_REMATCH[1]}
done

# check EXPECTED WORD... : completes the last WORD (the one at the cursor) and compares the
# sorted offers with EXPECTED (space-separated; empty: nothing offered).
failures=0
check() {
  local expected=$1 got
  shift
  COMP_WORDS=("$@")
  COMP_CWORD=$(($# - 1))
  COMP_LINE="$*"
  COMP_POINT=${#COMP_LINE}
  COMPREPLY=()
  "${function_of[$1]}" "$1" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
  got=$(printf '%s\n' "${COMPREPLY[@]}" | sed '/^$/d' | sort | paste -sd' ')
  if [ "$got" != "$expected" ]; then
    echo "FAIL: $* -> [$got], expected [$expected]" >&2
    failures=$((failures + 1))
  fi
}

files="$work/files"
mkdir -p "$files/simdir"
: >"$files/flash.bin"
: >"$files/notes.txt"

# Subcommands and their options.
check "update" velkorctl up
check "read-flash repair" velkorctl re
check "--fast" velkorctl update --fa
check "--no-fast --no-pipeline --no-power-off --no-reset" velkorctl update --no-
check "--fast --force" velkorctl repair --f
check "--embedded" velkorctl image-info --e
check "ctl" velkor-dock-sim c
check "--count" velkor-dock-sim --co
# The options every dock command takes from velkorctl itself, after the subcommand; not for
# image-info, which talks to no dock.
check "--dock" velkorctl update --do
check "" velkorctl image-info --do
# Values: a dock id is not a file; the word after it is a subcommand again.
check "" velkorctl update --dock ""
check "update" velkorctl --dock 1-4.2 up
check "image-info info" velkorctl --dock update i
check "update" velkorctl --simulator = "$files" up
# Fixed sets, also after "=" (bash splits "--time=i" into "--time" "=" "i").
check "instant real" velkor-dock-sim --time ""
check "instant" velkor-dock-sim --time = i
check "instant real" velkor-dock-sim --time =
check "dump-flash" velkor-dock-sim ctl d
check "exchanges" velkor-dock-sim ctl --name dock2 e
# Files and folders.
check "$files/flash.bin" velkorctl update --image "$files/fl"
check "$files/flash.bin" velkor-dock-sim ctl dump-flash "$files/f"
check "$files/flash.bin" velkorctl image-info "$files/f"
check "$files/simdir" velkorctl --simulator = "$files/"
check "$files/simdir" velkor-dock-sim --dir "$files/"
# The hidden --completion is no option to offer.
check "" velkorctl --comp

[ "$failures" -eq 0 ] || fail "$failures completion(s) differ"
echo "completion ok"
