#!/usr/bin/env bash
# The launcher's rules for the folders above the user's folder, from the build tree (no
# installation): a folder above that another user owns, or that others may write into without
# the sticky bit, is refused; a sticky one such as /tmp is not.
# Usage: launcher_folders_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1 source=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# The installed layout the launcher finds its sample in, with a stand-in window that records
# where it ran.
bin="$work/prefix/bin"
mkdir -p "$bin" "$work/prefix/share/velkor"
cp "$build/packaging/velkor-updater-launch" "$bin/"
cp "$source/resources/config.ini" "$work/prefix/share/velkor/"
cat >"$bin/velkor-updater" <<'STUB'
#!/bin/sh
pwd >"$VELKOR_STUB_OUT"
STUB
chmod +x "$bin/velkor-updater" "$bin/velkor-updater-launch"
export VELKOR_STUB_OUT="$work/stub.out"
home="$work/home"; mkdir "$home"
chmod 755 "$work"  # others pass through the scratch folder, as they do through /home

launch() { HOME="$home" XDG_DATA_HOME= VELKOR_HOME="$1" "$bin/velkor-updater-launch" >"$work/launch.out" 2>&1; }
refused() {
  rm -f "$work/stub.out"
  launch "$1" && fail "launcher used $1"
  [ ! -e "$work/stub.out" ] || fail "window started in $1"
  [ ! -e "$1" ] || fail "$1 made below a folder that was refused"
  grep -q -- "$2" "$work/launch.out" || fail "no clear refusal for $1: $(cat "$work/launch.out")"
}
accepted() {
  rm -f "$work/stub.out"
  launch "$1" || fail "launcher refused $1: $(cat "$work/launch.out")"
  [ "$(cat "$work/stub.out")" = "$1" ] || fail "window not started in $1"
}

# Open to everyone, not sticky: anyone may rename the user's folder away and put one of theirs.
mkdir -m 777 "$work/open"
refused "$work/open/velkor" "$work/open (above $work/open/velkor) may be written by other users (mode 777)"
refused "$work/open/deeper/velkor" "$work/open (above $work/open/deeper/velkor) may be written"
# The same through a link of the user's: the folder it leads to counts.
ln -s "$work/open" "$work/to-open"
refused "$work/to-open/velkor" "$work/open (above $work/to-open/velkor) may be written"
# Sticky, as /tmp is: only the owner may move an entry there.
mkdir -m 1777 "$work/sticky"
accepted "$work/sticky/velkor"
accepted "$work/sticky/new/velkor"
accepted "$home/.local/share/velkor"
if [ "$(id -u)" = 0 ]; then
  # A folder above owned by another user, closed to others: its owner may still replace it.
  mkdir -m 755 "$work/theirs" && chown 65534:65534 "$work/theirs"
  refused "$work/theirs/velkor" "$work/theirs (above $work/theirs/velkor) belongs to another user"
  # A link of another user's on the way, even to a good folder.
  mkdir -m 1777 "$work/shared"
  ln -s "$home" "$work/shared/link" && chown -h 65534:65534 "$work/shared/link"
  refused "$work/shared/link/velkor" "$work/shared/link (above $work/shared/link/velkor) belongs to another user"
fi
echo "launcher folders ok"
